<?xml version="1.0" encoding="UTF-8"?>
<!--
  The frame shared by every page of the web GUI.

  Every page is an XML document rooted at nvl_keepwell_page. A page stylesheet imports this one
  and supplies the page's own parts through three modes, each matched on nvl_keepwell_page:
    zb-content  the body of the page, below the heading and the messages;
    zb-head     extra elements for the HTML head (a redirect, for example);
    zb-heading  the text of the page heading (the root's title attribute by default);
    zb-refresh-page  the cgi name of the page that the page poll draws again in place of the answer
                to a posted form (nothing by default: such an answer stays as it is).
  The frame draws the product header, the controller list (adapters), the driver list (Drivers),
  the navigation to the management pages, the message list (warn, error, info, confirm), the
  logout link and the footer. Navigation is drawn only for a logged-in session on pages that
  carry the controller list.

  Rules for page stylesheets: XSLT 1.0 only; page texts are written with xsl:value-of or
  attribute value templates, never with output escaping switched off; links built from page data go
  through zb-safe-href and zb-url-encode; every link that stays in the GUI carries the session
  ("userid") through zb-page-href or zb-with-session.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:output method="html" encoding="UTF-8" indent="no" doctype-system="about:legacy-compat"/>

  <xsl:variable name="zb-product" select="'Zephon Storage Manager'"/>

  <!-- Characters that stand for themselves in a URL component; every other printable ASCII
       character is percent-encoded (its code is its position in zb-ascii plus 31). -->
  <xsl:variable name="zb-unreserved"
      select="'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~'"/>
  <xsl:variable name="zb-ascii-text"> !"#$%&amp;'()*+,-./0123456789:;&lt;=&gt;?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~</xsl:variable>
  <xsl:variable name="zb-ascii" select="string($zb-ascii-text)"/>
  <xsl:variable name="zb-hex" select="'0123456789ABCDEF'"/>

  <!-- The session of this page (the session block that the server adds last). -->
  <xsl:variable name="zb-logged-in" select="/nvl_keepwell_page/session/login = 'yes'"/>
  <xsl:variable name="zb-session-id" select="string(/nvl_keepwell_page/session/session_id)"/>
  <xsl:variable name="zb-session-query-text">
    <xsl:text>userid=</xsl:text>
    <xsl:call-template name="zb-url-encode">
      <xsl:with-param name="text" select="$zb-session-id"/>
    </xsl:call-template>
  </xsl:variable>
  <xsl:variable name="zb-session-query" select="string($zb-session-query-text)"/>

  <!-- The controller the page is about: the active entry of the controller list, else 0. -->
  <xsl:variable name="zb-active-controller"
      select="/nvl_keepwell_page/adapters/controllers/controller[@active = '1'][1]/@id"/>
  <xsl:variable name="zb-controller">
    <xsl:choose>
      <xsl:when test="string(number($zb-active-controller)) != 'NaN'">
        <xsl:value-of select="number($zb-active-controller)"/>
      </xsl:when>
      <xsl:otherwise>0</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>
  <!-- The same number in hexadecimal: device ids ("con_N", "controller_N") are read as hexadecimal
       after their last '_', so a form naming controller 10 must send "con_a". -->
  <xsl:variable name="zb-controller-hex">
    <xsl:call-template name="zb-hex">
      <xsl:with-param name="n" select="number($zb-controller)"/>
    </xsl:call-template>
  </xsl:variable>

  <!-- ===== Helpers ===== -->

  <!-- zb-hex(n): a whole number 0 or above in lower-case hexadecimal digits. -->
  <xsl:template name="zb-hex">
    <xsl:param name="n"/>
    <xsl:if test="$n &gt;= 16">
      <xsl:call-template name="zb-hex">
        <xsl:with-param name="n" select="floor($n div 16)"/>
      </xsl:call-template>
    </xsl:if>
    <xsl:value-of select="substring('0123456789abcdef', ($n mod 16) + 1, 1)"/>
  </xsl:template>

  <!-- zb-url-encode(text): text as a URL query component. -->
  <xsl:template name="zb-url-encode">
    <xsl:param name="text"/>
    <xsl:choose>
      <!-- Nothing (left) to encode, as in ids and session ids: the text at once. -->
      <xsl:when test="translate($text, $zb-unreserved, '') = ''"><xsl:value-of select="$text"/></xsl:when>
      <xsl:otherwise><xsl:call-template name="zb-url-encode-first"><xsl:with-param name="text" select="$text"/></xsl:call-template></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- zb-url-encode's step: the first character of a non-empty text encoded, then the rest. -->
  <xsl:template name="zb-url-encode-first">
    <xsl:param name="text"/>
    <xsl:if test="$text != ''">
      <xsl:variable name="c" select="substring($text, 1, 1)"/>
      <xsl:choose>
        <xsl:when test="contains($zb-unreserved, $c)">
          <xsl:value-of select="$c"/>
        </xsl:when>
        <xsl:when test="contains($zb-ascii, $c)">
          <xsl:variable name="code" select="string-length(substring-before($zb-ascii, $c)) + 32"/>
          <xsl:value-of select="concat('%', substring($zb-hex, floor($code div 16) + 1, 1),
                                       substring($zb-hex, $code mod 16 + 1, 1))"/>
        </xsl:when>
        <xsl:when test="$c = '&#9;'">%09</xsl:when>
        <xsl:when test="$c = '&#10;'">%0A</xsl:when>
        <xsl:when test="$c = '&#13;'">%0D</xsl:when>
        <!-- Other characters (outside ASCII) are left to the browser, which encodes them. -->
        <xsl:otherwise><xsl:value-of select="$c"/></xsl:otherwise>
      </xsl:choose>
      <xsl:call-template name="zb-url-encode">
        <xsl:with-param name="text" select="substring($text, 2)"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- zb-is-safe-href(href): 'yes' when href is a link inside this server: a path or a relative
       name, with no scheme, no other host ("//") and no backslash; else nothing. -->
  <xsl:template name="zb-is-safe-href">
    <xsl:param name="href"/>
    <xsl:variable name="before-query" select="substring-before(concat($href, '?'), '?')"/>
    <xsl:if test="normalize-space($href) != '' and not(starts-with($href, '//'))
                  and not(contains($href, '\')) and not(contains($before-query, ':'))
                  and translate($href, '&#9;&#10;&#13; ', '') = $href">yes</xsl:if>
  </xsl:template>

  <!-- zb-with-session(href): href with the session parameter appended. -->
  <xsl:template name="zb-with-session">
    <xsl:param name="href"/>
    <xsl:choose>
      <xsl:when test="contains($href, '?')">
        <xsl:value-of select="concat($href, '&amp;', $zb-session-query)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="concat($href, '?', $zb-session-query)"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- zb-page-href(page, controller, query): "/controller/page?query&userid=..." -->
  <xsl:template name="zb-page-href">
    <xsl:param name="page"/>
    <xsl:param name="controller" select="$zb-controller"/>
    <xsl:param name="query" select="''"/>
    <xsl:value-of select="concat('/', $controller, '/', $page, '?')"/>
    <xsl:if test="$query != ''">
      <xsl:value-of select="concat($query, '&amp;')"/>
    </xsl:if>
    <xsl:value-of select="$zb-session-query"/>
  </xsl:template>

  <!-- zb-disk-label(disk): the one label of a disk on every page, its slot and model ("1/11
       ZB-SAS600") from a disk element (location, Rmodel or model); the name when it has no slot. -->
  <xsl:template name="zb-disk-label">
    <xsl:param name="disk"/>
    <xsl:variable name="model">
      <xsl:choose>
        <xsl:when test="normalize-space($disk/Rmodel) != ''"><xsl:value-of select="$disk/Rmodel"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$disk/model"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="normalize-space($disk/location) != ''">
        <xsl:value-of select="normalize-space(concat($disk/location, ' ', $model))"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$disk/name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ===== Page hooks (page stylesheets override these) ===== -->

  <xsl:template match="nvl_keepwell_page" mode="zb-content"/>
  <xsl:template match="nvl_keepwell_page" mode="zb-head"/>
  <xsl:template match="nvl_keepwell_page" mode="zb-heading">
    <xsl:value-of select="@title"/>
  </xsl:template>
  <xsl:template match="nvl_keepwell_page" mode="zb-refresh-page"/>

  <!-- ===== The frame ===== -->

  <xsl:template match="/">
    <xsl:apply-templates select="nvl_keepwell_page"/>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page">
    <xsl:variable name="heading">
      <xsl:apply-templates select="." mode="zb-heading"/>
    </xsl:variable>
    <html lang="en">
      <head>
        <meta name="referrer" content="same-origin"/>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <xsl:apply-templates select="." mode="zb-head"/>
        <title>
          <xsl:if test="normalize-space($heading) != ''">
            <xsl:value-of select="concat(normalize-space($heading), ' - ')"/>
          </xsl:if>
          <xsl:value-of select="$zb-product"/>
        </title>
        <link rel="icon" type="image/png" href="/zb_logo.png"/>
        <xsl:call-template name="zb-style"/>
        <xsl:if test="$zb-logged-in">
          <script src="/zbpoll.js" defer="defer"></script>
        </xsl:if>
      </head>
      <body>
        <xsl:if test="$zb-logged-in">
          <xsl:attribute name="data-zb-session"><xsl:value-of select="$zb-session-id"/></xsl:attribute>
          <xsl:attribute name="data-zb-controller"><xsl:value-of select="$zb-controller"/></xsl:attribute>
          <xsl:if test="/nvl_keepwell_page/session/change">
            <xsl:attribute name="data-zb-change"><xsl:value-of select="/nvl_keepwell_page/session/change"/></xsl:attribute>
          </xsl:if>
          <xsl:variable name="refresh-page">
            <xsl:apply-templates select="." mode="zb-refresh-page"/>
          </xsl:variable>
          <xsl:if test="string($refresh-page) != ''">
            <xsl:attribute name="data-zb-refresh">
              <xsl:call-template name="zb-page-href">
                <xsl:with-param name="page" select="string($refresh-page)"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
        </xsl:if>
        <a class="zb-skip" href="#main">Skip to content</a>
        <header class="zb-header">
          <img class="zb-logo" src="/zb_logo.png" alt="" width="32" height="32"/>
          <span class="zb-product"><xsl:value-of select="$zb-product"/></span>
          <xsl:if test="$zb-logged-in">
            <form class="zb-logout-form" method="post" action="/login.cgi">
              <input type="hidden" name="func" value="Logout"/>
              <input type="hidden" name="userid" value="{$zb-session-id}"/>
              <button type="submit" class="zb-logout">Log out</button>
            </form>
          </xsl:if>
        </header>
        <div class="zb-body">
          <xsl:if test="$zb-logged-in and adapters">
            <xsl:call-template name="zb-sidebar"/>
          </xsl:if>
          <main id="main" class="zb-main" tabindex="-1">
            <h1><xsl:value-of select="normalize-space($heading)"/></h1>
            <xsl:call-template name="zb-messages"/>
            <xsl:apply-templates select="." mode="zb-content"/>
          </main>
        </div>
        <footer class="zb-footer">
          <xsl:value-of select="$zb-product"/>
          <xsl:if test="session/server_version != ''">
            <xsl:text> </xsl:text>
            <xsl:value-of select="session/server_version"/>
          </xsl:if>
          <xsl:if test="Driver_Version != ''">
            <xsl:text> · driver </xsl:text>
            <xsl:value-of select="Driver_Version"/>
          </xsl:if>
        </footer>
      </body>
    </html>
  </xsl:template>

  <!-- Controller list, driver list and management navigation. -->
  <xsl:template name="zb-sidebar">
    <xsl:variable name="title" select="@title"/>
    <div class="zb-sidebar">
      <nav aria-label="Controllers">
        <h2>Controllers</h2>
        <ul class="zb-list">
          <xsl:for-each select="adapters/controllers/controller">
            <li>
              <a>
                <xsl:attribute name="href">
                  <xsl:call-template name="zb-page-href">
                    <xsl:with-param name="page" select="'global.cgi'"/>
                    <xsl:with-param name="controller" select="@id"/>
                  </xsl:call-template>
                </xsl:attribute>
                <xsl:if test="@active = '1'">
                  <xsl:attribute name="aria-current">true</xsl:attribute>
                  <xsl:attribute name="class">zb-current</xsl:attribute>
                </xsl:if>
                <xsl:value-of select="."/>
              </a>
            </li>
          </xsl:for-each>
        </ul>
        <xsl:if test="count(Drivers/DriverName) &gt; 1">
          <h2>Drivers</h2>
          <ul class="zb-list">
            <xsl:for-each select="Drivers/DriverName">
              <li>
                <xsl:choose>
                  <xsl:when test="@active = '1'">
                    <span class="zb-current" aria-current="true"><xsl:value-of select="."/></span>
                  </xsl:when>
                  <xsl:otherwise>
                    <form class="zb-switch" method="post" action="/Switch.cgi">
                      <input type="hidden" name="switchname" value="{@name}"/>
                      <input type="hidden" name="switchid" value="{@did}"/>
                      <input type="hidden" name="userid" value="{$zb-session-id}"/>
                      <button type="submit"><xsl:value-of select="."/></button>
                    </form>
                  </xsl:otherwise>
                </xsl:choose>
              </li>
            </xsl:for-each>
          </ul>
        </xsl:if>
      </nav>
      <nav aria-label="Management">
        <h2>Management</h2>
        <ul class="zb-list">
          <xsl:call-template name="zb-nav-item">
            <xsl:with-param name="page" select="'global.cgi'"/>
            <xsl:with-param name="label" select="'Global View'"/>
            <xsl:with-param name="current" select="$title = 'Global View'"/>
          </xsl:call-template>
          <xsl:call-template name="zb-nav-item">
            <xsl:with-param name="page" select="'arrman.cgi'"/>
            <xsl:with-param name="label" select="'Arrays'"/>
            <xsl:with-param name="current" select="$title = 'Array Management' and not(nvl_raid/recovers)"/>
            <xsl:with-param name="mark" select="health/@arrays"/>
          </xsl:call-template>
          <xsl:call-template name="zb-nav-item">
            <xsl:with-param name="page" select="'spareman.cgi'"/>
            <xsl:with-param name="label" select="'Spare Pool'"/>
            <xsl:with-param name="current" select="$title = 'Spare Pool Management'"/>
          </xsl:call-template>
          <xsl:if test="support">
            <xsl:call-template name="zb-nav-item">
              <xsl:with-param name="page" select="'recman.cgi'"/>
              <xsl:with-param name="label" select="'Array Recovery'"/>
              <!-- The recovery list shares the array page's title; its records tell it apart. -->
              <xsl:with-param name="current" select="boolean(nvl_raid/recovers)"/>
            </xsl:call-template>
          </xsl:if>
          <xsl:call-template name="zb-nav-item">
            <xsl:with-param name="page" select="'event.cgi'"/>
            <xsl:with-param name="label" select="'Events'"/>
            <xsl:with-param name="current" select="$title = 'Event Management'"/>
          </xsl:call-template>
          <xsl:call-template name="zb-nav-item">
            <xsl:with-param name="page" select="'task.cgi'"/>
            <xsl:with-param name="label" select="'Tasks'"/>
            <xsl:with-param name="current" select="$title = 'Task Management'"/>
          </xsl:call-template>
          <xsl:call-template name="zb-nav-item">
            <xsl:with-param name="page" select="'dqm.cgi'"/>
            <xsl:with-param name="label" select="'Disk Health'"/>
            <xsl:with-param name="current" select="$title = 'DQM Management'"/>
            <xsl:with-param name="mark" select="health/@disks"/>
          </xsl:call-template>
          <xsl:if test="@I2CInit = '1'">
            <xsl:call-template name="zb-nav-item">
              <xsl:with-param name="page" select="'bayctl.cgi'"/>
              <xsl:with-param name="label" select="'Enclosure'"/>
              <xsl:with-param name="current" select="$title = 'Bayctl Management'"/>
            </xsl:call-template>
          </xsl:if>
          <xsl:call-template name="zb-nav-item">
            <xsl:with-param name="page" select="'cli.cgi'"/>
            <xsl:with-param name="label" select="'Command Line'"/>
            <xsl:with-param name="current" select="$title = 'CLI Management'"/>
          </xsl:call-template>
          <xsl:call-template name="zb-nav-item">
            <xsl:with-param name="page" select="'setting.cgi'"/>
            <xsl:with-param name="label" select="'Settings'"/>
            <xsl:with-param name="current" select="$title = 'Setting'"/>
          </xsl:call-template>
        </ul>
      </nav>
    </div>
  </xsl:template>

  <!-- One link of the management navigation. mark: the page's state from the health block
       ("failed" marks the link in red with "needs attention", "rebuilding" with "rebuilding"). -->
  <xsl:template name="zb-nav-item">
    <xsl:param name="page"/>
    <xsl:param name="label"/>
    <xsl:param name="current"/>
    <xsl:param name="mark" select="''"/>
    <li>
      <a>
        <xsl:attribute name="href">
          <xsl:call-template name="zb-page-href">
            <xsl:with-param name="page" select="$page"/>
          </xsl:call-template>
        </xsl:attribute>
        <xsl:if test="$current or $mark = 'failed'">
          <xsl:attribute name="class">
            <xsl:value-of select="normalize-space(concat(substring('zb-current', 1, 10 * boolean($current)), ' ',
                                                         substring('zb-nav-failed', 1, 13 * ($mark = 'failed'))))"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$current">
          <xsl:attribute name="aria-current">page</xsl:attribute>
        </xsl:if>
        <xsl:value-of select="$label"/>
        <xsl:choose>
          <xsl:when test="$mark = 'failed'">
            <span class="zb-nav-mark zb-nav-mark-failed">needs attention</span>
          </xsl:when>
          <xsl:when test="$mark = 'rebuilding'">
            <span class="zb-nav-mark">rebuilding</span>
          </xsl:when>
        </xsl:choose>
      </a>
    </li>
  </xsl:template>

  <!-- The health line of the request's controller (from the health block), linked to the array
       page when something is wrong or rebuilding. -->
  <xsl:template name="zb-health-line">
    <xsl:variable name="health" select="/nvl_keepwell_page/health"/>
    <xsl:if test="$health">
      <p id="zb-health" role="status">
        <xsl:attribute name="class">
          <xsl:choose>
            <xsl:when test="$health/@arrays = 'failed' or $health/@disks = 'failed'">zb-health zb-health-failed</xsl:when>
            <xsl:when test="$health/@arrays = 'rebuilding'">zb-health zb-health-rebuilding</xsl:when>
            <xsl:otherwise>zb-health zb-health-ok</xsl:otherwise>
          </xsl:choose>
        </xsl:attribute>
        <xsl:if test="$health/@arrays = 'rebuilding' or number($health/rebuilds) &gt; 0">
          <!-- the page poll draws the page again while a rebuild runs, so its share moves -->
          <xsl:attribute name="data-zb-live">1</xsl:attribute>
        </xsl:if>
        <xsl:choose>
          <xsl:when test="$health/@arrays != 'ok' or $health/@disks = 'failed'">
            <a>
              <xsl:attribute name="href">
                <xsl:call-template name="zb-page-href">
                  <xsl:with-param name="page" select="'arrman.cgi'"/>
                </xsl:call-template>
              </xsl:attribute>
              <xsl:value-of select="$health/summary"/>
            </a>
          </xsl:when>
          <xsl:otherwise><xsl:value-of select="$health/summary"/></xsl:otherwise>
        </xsl:choose>
      </p>
    </xsl:if>
  </xsl:template>

  <!-- Message list: one entry per message with a text (a confirm question always). -->
  <xsl:template name="zb-messages">
    <xsl:variable name="list"
        select="messages/message[normalize-space(.) != '' or @type = 'confirm']"/>
    <xsl:if test="$list">
      <section class="zb-messages" aria-label="Messages">
        <ul>
          <xsl:apply-templates select="$list" mode="zb-message"/>
        </ul>
      </section>
    </xsl:if>
  </xsl:template>

  <xsl:template match="message" mode="zb-message">
    <xsl:variable name="type">
      <xsl:choose>
        <xsl:when test="@type = 'warn' or @type = 'error' or @type = 'confirm'">
          <xsl:value-of select="@type"/>
        </xsl:when>
        <xsl:otherwise>info</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <li class="zb-msg zb-msg-{$type}">
      <xsl:attribute name="role">
        <xsl:choose>
          <xsl:when test="$type = 'error' or $type = 'warn'">alert</xsl:when>
          <xsl:otherwise>status</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <span class="zb-msg-kind">
        <xsl:choose>
          <xsl:when test="$type = 'error'">Error: </xsl:when>
          <xsl:when test="$type = 'warn'">Warning: </xsl:when>
          <xsl:when test="$type = 'confirm'">Please confirm: </xsl:when>
          <xsl:otherwise>Information: </xsl:otherwise>
        </xsl:choose>
      </span>
      <span class="zb-msg-text"><xsl:value-of select="."/></span>
      <xsl:if test="$type = 'confirm'">
        <span class="zb-msg-answers">
          <xsl:call-template name="zb-answer-link">
            <xsl:with-param name="href" select="string(@yeshref)"/>
            <xsl:with-param name="label" select="'Yes'"/>
          </xsl:call-template>
          <xsl:call-template name="zb-answer-link">
            <xsl:with-param name="href" select="string(@nohref)"/>
            <xsl:with-param name="label" select="'No'"/>
          </xsl:call-template>
        </span>
      </xsl:if>
    </li>
  </xsl:template>

  <!-- One answer of a confirm message; an answer whose link would leave the server is not
       offered as a link. -->
  <xsl:template name="zb-answer-link">
    <xsl:param name="href"/>
    <xsl:param name="label"/>
    <xsl:variable name="safe">
      <xsl:call-template name="zb-is-safe-href">
        <xsl:with-param name="href" select="$href"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:text> </xsl:text>
    <xsl:choose>
      <xsl:when test="$safe = 'yes'">
        <a class="zb-button">
          <xsl:attribute name="href">
            <xsl:call-template name="zb-with-session">
              <xsl:with-param name="href" select="$href"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:value-of select="$label"/>
        </a>
      </xsl:when>
      <xsl:otherwise>
        <span class="zb-disabled"><xsl:value-of select="$label"/></span>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The look of every page. -->
  <xsl:template name="zb-style">
    <style>
      body { margin: 0; font-family: "DejaVu Sans", Verdana, Arial, sans-serif; font-size: 15px;
             color: #1d2733; background: #eef2f6; }
      a { color: #0b4f8a; }
      a:focus-visible, button:focus-visible, input:focus-visible, main:focus-visible
        { outline: 3px solid #f0a30a; outline-offset: 2px; }
      .zb-skip { position: absolute; left: -10000px; top: 0; }
      .zb-skip:focus { left: 8px; top: 8px; background: #fff; padding: 6px 10px; z-index: 2; }
      .zb-header { display: flex; align-items: center; gap: 12px; padding: 10px 20px;
                   background: #12345a; color: #fff; }
      .zb-product { font-size: 20px; font-weight: bold; letter-spacing: 0.5px; }
      .zb-logout-form { margin: 0 0 0 auto; }
      .zb-logout { color: #fff; background: #2d5c8f; padding: 6px 14px; border: 0; font: inherit;
                   border-radius: 4px; text-decoration: none; cursor: pointer; }
      .zb-switch { margin: 0; }
      .zb-switch button { border: 0; background: none; padding: 0; font: inherit; color: #0b4f8a;
                          text-decoration: underline; cursor: pointer; }
      .zb-logout:hover { background: #3c72ad; }
      .zb-body { display: flex; align-items: flex-start; gap: 20px; padding: 20px; }
      .zb-sidebar { flex: 0 0 220px; background: #fff; border: 1px solid #cdd6e0;
                    border-radius: 6px; padding: 10px 14px; }
      .zb-sidebar h2 { font-size: 13px; text-transform: uppercase; color: #5a6b7d;
                       margin: 12px 0 6px; }
      .zb-list { list-style: none; margin: 0; padding: 0; }
      .zb-list li { margin: 2px 0; }
      .zb-list a, .zb-list span { display: block; padding: 5px 8px; border-radius: 4px;
                                  text-decoration: none; }
      .zb-list a:hover { background: #e3ebf4; }
      .zb-current { background: #12345a; color: #fff !important; font-weight: bold; }
      .zb-nav-failed { color: #b42318 !important; font-weight: bold; }
      .zb-current.zb-nav-failed { color: #fff !important; background: #b42318; }
      .zb-list .zb-nav-mark { display: inline-block; margin-left: 6px; padding: 0 6px; border-radius: 8px;
                     font-size: 12px; font-weight: normal; background: #1a6fb5; color: #fff; }
      .zb-list .zb-nav-mark-failed { background: #b42318; }
      .zb-banner { margin: 0; padding: 10px 20px; background: #b42318; color: #fff; font-weight: bold; }
      .zb-banner a { color: #fff; }
      .zb-health { padding: 10px 14px; border-radius: 4px; border-left: 5px solid; font-weight: bold;
                   margin: 0 0 16px; }
      .zb-health-ok { background: #e6f4ea; border-color: #2e7d32; color: #1e4620; }
      .zb-health-rebuilding { background: #e5f1fb; border-color: #1a6fb5; }
      .zb-health-failed { background: #fbe6e6; border-color: #b42318; color: #8a1b12; }
      .zb-health-failed a { color: #8a1b12; }
      .zb-main { flex: 1 1 auto; max-width: 900px; background: #fff; border: 1px solid #cdd6e0;
                 border-radius: 6px; padding: 16px 24px 24px; margin: 0 auto; }
      .zb-main h1 { font-size: 22px; margin: 4px 0 16px; color: #12345a; }
      .zb-main h2 { font-size: 17px; margin: 22px 0 8px; color: #12345a; }
      .zb-messages ul { list-style: none; margin: 0 0 16px; padding: 0; }
      .zb-msg { padding: 10px 14px; border-radius: 4px; margin: 6px 0; border-left: 5px solid; }
      .zb-msg-kind { font-weight: bold; }
      .zb-msg-error { background: #fbe6e6; border-color: #b42318; }
      .zb-msg-warn { background: #fff4db; border-color: #b87500; }
      .zb-msg-info { background: #e5f1fb; border-color: #1a6fb5; }
      .zb-msg-confirm { background: #eef0ff; border-color: #4b4fb8; }
      .zb-button, button { display: inline-block; padding: 6px 16px; border-radius: 4px;
                           border: 1px solid #12345a; background: #12345a; color: #fff;
                           font: inherit; text-decoration: none; cursor: pointer; }
      .zb-disabled { color: #777; padding: 6px 16px; }
      .zb-facts { display: grid; grid-template-columns: max-content auto; gap: 6px 24px;
                  margin: 0; }
      .zb-facts dt { font-weight: bold; color: #44546a; }
      .zb-facts dd { margin: 0; }
      table.zb-table { border-collapse: collapse; min-width: 320px; }
      .zb-table th, .zb-table td { text-align: left; padding: 6px 14px;
                                   border-bottom: 1px solid #dde3ea; }
      .zb-table td.zb-num { text-align: right; font-variant-numeric: tabular-nums; }
      meter { width: 240px; height: 18px; vertical-align: middle; }
      .zb-form p { margin: 10px 0; }
      .zb-form label { display: block; font-weight: bold; margin-bottom: 4px; }
      .zb-form input[type=text], .zb-form input[type=password]
        { width: 260px; padding: 6px 8px; font: inherit; border: 1px solid #8795a5;
          border-radius: 4px; }
      .zb-hint { background: #fff4db; padding: 10px 14px; border-radius: 4px; }
      .zb-footer { padding: 8px 20px 20px; color: #5a6b7d; font-size: 13px; text-align: center; }
      /* Narrow windows (phones, down to 390 pixels and below): one column, the navigation as
         wrapping rows above the page, nothing wider than the window. */
      @media (max-width: 700px) {
        .zb-header { flex-wrap: wrap; gap: 8px; padding: 8px 12px; }
        .zb-product { font-size: 17px; }
        .zb-body { flex-direction: column; align-items: stretch; gap: 10px; padding: 10px; }
        .zb-sidebar { flex: none; padding: 6px 10px; }
        .zb-sidebar .zb-list { display: flex; flex-wrap: wrap; gap: 4px; }
        .zb-list li { margin: 0; }
        .zb-main { min-width: 0; margin: 0; padding: 12px; overflow-wrap: anywhere; }
        .zb-facts { grid-template-columns: minmax(0, max-content) minmax(0, 1fr); gap: 4px 12px; }
        table.zb-table { display: block; min-width: 0; max-width: 100%; overflow-x: auto; }
        .zb-table th, .zb-table td { padding: 6px 8px; overflow-wrap: normal; }
        meter { width: 100%; max-width: 240px; }
        /* Tables marked zb-stack show each row as a card: its zb-stack-head cell first, every other
           cell on a line of its own with its column's name (data-label). */
        table.zb-stack, table.zb-stack tbody { display: block; overflow: visible; }
        table.zb-stack thead { position: absolute; left: -10000px; }
        table.zb-stack tr { display: flex; flex-direction: column; border: 1px solid #cdd6e0;
                            border-radius: 6px; margin: 8px 0; padding: 4px 0; }
        table.zb-stack tr > * { display: block; border-bottom: none; padding: 2px 10px; text-align: left; }
        table.zb-stack tr > .zb-stack-head { order: -1; font-weight: bold; }
        table.zb-stack td.zb-num { text-align: left; }
        table.zb-stack tr > [data-label]::before { content: attr(data-label) ": "; font-weight: bold;
                                                   color: #44546a; }
        .zb-form input[type=text], .zb-form input[type=password]
          { width: 100%; max-width: 260px; box-sizing: border-box; }
      }
    </style>
  </xsl:template>

</xsl:stylesheet>
