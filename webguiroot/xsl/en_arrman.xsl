<?xml version="1.0" encoding="UTF-8"?>
<!--
  Array management (arrman.xml, title "Array Management"): the arrays of the controller with their
  state, members and running task (nvl_raid/logicals), its disks (nvl_raid/disks), the SSD caches
  that belong to no array (nvl_raid/caches), and the actions each array's "operation" elements
  allow, and no others.

  Every action that changes something is a form posted to arrman.cgi; the ones that destroy or
  take away an array (delete, unplug, remove a cache) open a confirmation first (a details
  element, so that no script is needed). Only showing another page (add disk) is a plain link.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <!-- The page poll draws the answer of an action again from this page. -->
  <xsl:template match="nvl_keepwell_page" mode="zb-refresh-page">arrman.cgi</xsl:template>

  <xsl:variable name="zb-arrman" select="concat('/', $zb-controller, '/arrman.cgi')"/>
  <xsl:variable name="zb-devman" select="concat('/', $zb-controller, '/devman.cgi')"/>

  <!-- The SSDs that hold an array's SSD cache, by device id: a cache names its SSDs "disk_<id>" in
       signed decimal, a disk element itself is "disk_<id>" in hexadecimal (see zb-disk-decimal-id).
       Names are no key: disks of one port may share a name. -->
  <xsl:variable name="zb-cache-disks"
                select="/nvl_keepwell_page/nvl_raid/logicals//members/dev_ref[@type = 'LDT_CC']/cache"/>
  <!-- Whether any array has an SSD cache at all: without one no disk needs its decimal id. -->
  <xsl:variable name="zb-any-cache-disk" select="boolean($zb-cache-disks)"/>
  <!-- The disks of the page's list by their device id, for the label of an array's members. -->
  <xsl:key name="zb-disk-by-id" match="nvl_raid/disks/disk" use="@id"/>
  <!-- The destinations of expansions and migrations. -->
  <xsl:variable name="zb-targets" select="/nvl_keepwell_page/nvl_raid/logicals/array/trans_target/array"/>
  <!-- Whether every disk's array is simply the one it names: no destination and no SSD cache. -->
  <xsl:variable name="zb-owners-named" select="not($zb-targets) and not($zb-any-cache-disk)"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-arrays { width: 100%; }
      .zb-array-head { display: flex; flex-wrap: wrap; align-items: baseline; gap: 6px 16px; }
      .zb-inline { display: inline-block; margin: 2px 4px 2px 0; }
      .zb-checking { color: #1a6fb5; }
      .zb-disks td > details > summary { cursor: pointer; color: #1a4f8a; }
      .zb-array { border: 1px solid #cdd6e0; border-radius: 6px; padding: 10px 14px; margin: 10px 0; }
      .zb-array h3 { margin: 0; font-size: 17px; color: #12345a; }
      .zb-array.zb-bad { border: 2px solid #b42318; background: #fff5f4; }
      .zb-array.zb-busy { border-color: #1a6fb5; }
      .zb-state { display: inline-block; padding: 2px 10px; border-radius: 10px; font-weight: bold;
                  background: #e3f4e6; color: #1c5e2c; }
      .zb-state-bad { background: #b42318; color: #fff; }
      .zb-state-busy { background: #1a6fb5; color: #fff; }
      .zb-state-other { background: #e8eaef; color: #33404f; }
      .zb-members { margin: 6px 0; padding-left: 18px; }
      .zb-member-bad { color: #b42318; font-weight: bold; }
      .zb-idle-spare { background: #fff4db; padding: 6px 10px; border-radius: 4px; margin: 6px 0; }
      .zb-member-busy, table.zb-disks td.zb-disk-busy { color: #1a6fb5; font-weight: bold; }
      /* A disk's actions (the div of its details) look like an array's; the disk table names its
         parts by position, since it repeats them for every disk. */
      .zb-actions, .zb-disks td > details > div
        { display: flex; flex-wrap: wrap; gap: 8px; align-items: flex-start; margin-top: 8px; }
      .zb-actions form, .zb-disks td > details > div > form { margin: 0; }
      /* A card's form of buttons and a disk's first form lay their buttons out as the actions' own
         items; unplugging (the question inside a disk's form) comes last. */
      .zb-actions > form, .zb-disks td > details > div > form:first-child { display: contents; }
      .zb-disks form details { order: 1; }
      .zb-actions details, .zb-disks form details
        { border: 1px solid #cdd6e0; border-radius: 4px; padding: 4px 8px; }
      .zb-actions details[open], .zb-disks form details[open] { background: #f6f8fb; }
      .zb-actions summary, .zb-disks form summary { cursor: pointer; color: #0b4f8a; }
      .zb-danger, .zb-disks form details button { background: #b42318; border-color: #b42318; }
      .zb-disks td:nth-child(4) { text-align: right; font-variant-numeric: tabular-nums; }
      .zb-secondary { background: #fff; color: #12345a; }
      tr.zb-disk-bad td, tr.zb-disk-bad th { background: #fbe6e6; color: #8a1b12; font-weight: bold; }
      tr.zb-disk-missing td, tr.zb-disk-missing th { color: #8a1b12; font-style: italic; }
      .zb-toolbar { display: flex; flex-wrap: wrap; gap: 8px; margin: 0 0 12px; }
      .zb-toolbar form { margin: 0; }
      /* Narrow windows: each disk row stacks its fields, its state first, each with its name, so
         nothing hides off to the right. */
      @media (max-width: 700px) {
        table.zb-disks, table.zb-disks tbody { display: block; overflow: visible; }
        table.zb-disks thead { position: absolute; left: -10000px; }
        table.zb-disks tbody tr { display: flex; flex-direction: column; border: 1px solid #cdd6e0;
                                  border-radius: 6px; margin: 8px 0; padding: 4px 0; }
        table.zb-disks tbody tr > * { border-bottom: none; padding: 2px 10px; text-align: left; }
        table.zb-disks tbody td:nth-child(4) { text-align: left; }
        table.zb-disks tbody tr > *::before { font-weight: bold; color: #44546a; }
        table.zb-disks tbody tr > :nth-child(1)::before { content: "Slot: "; }
        table.zb-disks tbody tr > :nth-child(2)::before { content: "Model: "; }
        table.zb-disks tbody tr > :nth-child(3)::before { content: "Serial number: "; }
        table.zb-disks tbody tr > :nth-child(4)::before { content: "Size: "; }
        table.zb-disks tbody tr > :nth-child(5)::before { content: "State: "; }
        table.zb-disks tbody tr > :nth-child(6)::before { content: "Array: "; }
        table.zb-disks tbody tr > :nth-child(7)::before { content: "Actions: "; }
        table.zb-disks tbody tr > .zb-disk-state { order: -1; font-weight: bold; }
        table.zb-disks tr.zb-disk-bad { border: 2px solid #b42318; }
      }
    </style>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:if test="Passprompt = '1'">
      <p class="zb-hint" role="status" data-zb-keep="passprompt">
        <xsl:text>The management user still has its initial password. </xsl:text>
        <a>
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'setting.cgi'"/>
              <xsl:with-param name="query" select="'func=ShowSecurity'"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Change the password</xsl:text>
        </a>
      </p>
    </xsl:if>

    <div class="zb-toolbar">
      <!-- Showing the create form changes nothing: a plain link. -->
      <a class="zb-button">
        <xsl:attribute name="href">
          <xsl:call-template name="zb-page-href">
            <xsl:with-param name="page" select="'arrman.cgi'"/>
            <xsl:with-param name="query" select="'func=ShowCreate'"/>
          </xsl:call-template>
        </xsl:attribute>
        <xsl:text>Create array</xsl:text>
      </a>
      <!-- With SSD caches: one form that creates an array together with its cache. -->
      <xsl:if test="IsSupportSRC = '1'">
        <a class="zb-button">
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'arrman.cgi'"/>
              <xsl:with-param name="query" select="'func=ShowCreateACache'"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Create array with SSD cache</xsl:text>
        </a>
      </xsl:if>
      <!-- Every request of the page reads the driver afresh: a plain link refreshes. -->
      <a class="zb-button zb-secondary">
        <xsl:attribute name="href">
          <xsl:call-template name="zb-page-href">
            <xsl:with-param name="page" select="'arrman.cgi'"/>
          </xsl:call-template>
        </xsl:attribute>
        <xsl:text>Refresh</xsl:text>
      </a>
      <xsl:call-template name="zb-post-button">
        <xsl:with-param name="func" select="'Rescan'"/>
        <xsl:with-param name="label" select="'Rescan disks'"/>
        <xsl:with-param name="class" select="'zb-secondary'"/>
      </xsl:call-template>
      <xsl:call-template name="zb-post-button">
        <xsl:with-param name="func" select="'BeeperMute'"/>
        <xsl:with-param name="label" select="'Mute controller alarm'"/>
        <xsl:with-param name="class" select="'zb-secondary'"/>
      </xsl:call-template>
    </div>

    <section aria-labelledby="zb-arrays-heading">
      <h2 id="zb-arrays-heading">Arrays</h2>
      <xsl:choose>
        <xsl:when test="nvl_raid/logicals/array">
          <xsl:apply-templates select="nvl_raid/logicals/array"/>
        </xsl:when>
        <xsl:otherwise>
          <p class="zb-none">No arrays on this controller.</p>
        </xsl:otherwise>
      </xsl:choose>
    </section>

    <section aria-labelledby="zb-disks-heading">
      <h2 id="zb-disks-heading">
        <xsl:text>Disks (</xsl:text>
        <xsl:value-of select="count(nvl_raid/disks/disk)"/>
        <xsl:text>)</xsl:text>
      </h2>
      <xsl:choose>
        <xsl:when test="nvl_raid/disks/disk">
          <table class="zb-table zb-disks">
            <thead>
              <tr>
                <th scope="col">Slot</th>
                <th scope="col">Model</th>
                <th scope="col">Serial number</th>
                <th scope="col">Size</th>
                <th scope="col">State</th>
                <th scope="col">Array</th>
                <th scope="col">Disk actions</th>
              </tr>
            </thead>
            <tbody>
              <xsl:apply-templates select="nvl_raid/disks/disk"/>
            </tbody>
          </table>
        </xsl:when>
        <xsl:otherwise>
          <p class="zb-none">No disks on this controller.</p>
        </xsl:otherwise>
      </xsl:choose>
      <p>
        <a>
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'spareman.cgi'"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Manage the spare pool</xsl:text>
        </a>
        <xsl:text> · </xsl:text>
        <a>
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'devman.cgi'"/>
              <xsl:with-param name="query" select="'func=ShowInitDisks'"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Initialize disks</xsl:text>
        </a>
        <xsl:text> · </xsl:text>
        <a>
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'staggeredspinup.cgi'"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Staggered spin-up</xsl:text>
        </a>
        <xsl:text> · </xsl:text>
        <a>
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'graphic.cgi'"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Port picture</xsl:text>
        </a>
      </p>
    </section>

    <xsl:if test="nvl_raid/caches/cache">
      <section aria-labelledby="zb-caches-heading">
        <h2 id="zb-caches-heading">SSD caches without an array</h2>
        <table class="zb-table zb-caches">
          <thead>
            <tr>
              <th scope="col">Name</th>
              <th scope="col">State</th>
              <th scope="col">Size</th>
              <th scope="col">Dirty pages</th>
              <th scope="col">Action</th>
            </tr>
          </thead>
          <tbody>
            <xsl:for-each select="nvl_raid/caches/cache">
              <tr>
                <th scope="row"><xsl:value-of select="name"/></th>
                <td><xsl:value-of select="arrname"/></td>
                <td class="zb-num"><xsl:value-of select="capacity"/></td>
                <td class="zb-num"><xsl:value-of select="Dirties"/></td>
                <td>
                  <xsl:if test="cc_status = '0'">
                    <div class="zb-actions">
                      <xsl:call-template name="zb-confirm-form">
                        <xsl:with-param name="func" select="'DelCC'"/>
                        <xsl:with-param name="devid" select="string(@deviceid)"/>
                        <xsl:with-param name="label" select="'Remove'"/>
                        <xsl:with-param name="question"
                            select="'Remove this SSD cache? Data it still holds is written back first.'"/>
                        <xsl:with-param name="button" select="'Remove the cache'"/>
                      </xsl:call-template>
                    </div>
                  </xsl:if>
                </td>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
      </section>
    </xsl:if>
  </xsl:template>

  <!-- ===== One array ===== -->

  <xsl:template match="array">
    <xsl:variable name="state" select="string(flags/@des)"/>
    <xsl:variable name="kind">
      <xsl:call-template name="zb-array-kind"/>
    </xsl:variable>
    <xsl:variable name="name" select="string(name[1])"/>
    <article class="zb-array zb-{$kind}" aria-label="Array {$name}">
      <div class="zb-array-head">
        <h3 class="zb-array-name"><xsl:value-of select="$name"/></h3>
        <span class="zb-level"><xsl:value-of select="type"/></span>
        <span class="zb-capacity"><xsl:value-of select="capacity"/></span>
        <span class="zb-state zb-state-{$kind}"><xsl:value-of select="$state"/></span>
      </div>
      <xsl:call-template name="zb-task"/>
      <xsl:for-each select="/nvl_keepwell_page/idle_spares/array[@name = $name][1]">
        <p class="zb-idle-spare" role="status">
          <xsl:choose>
            <xsl:when test="@small">
              <xsl:value-of select="concat('The spare ', @spare, ' is too small to rebuild this array: each member holds ',
                                           @small, '. Add a larger disk to the spare pool, or use Add disk.')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="concat('Auto-rebuild is off: the spare ', @spare,
                                           ' does not take over. Switch auto rebuild on in Settings (System), or use Add disk.')"/>
            </xsl:otherwise>
          </xsl:choose>
        </p>
      </xsl:for-each>
      <!-- An expansion or migration: its destination is this array's target, not an array of its own. -->
      <xsl:for-each select="trans_target/array">
        <div class="zb-target">
          <xsl:value-of select="concat('Target: ', type, ' ', capacity, ' (', name[1], ')')"/>
        </div>
      </xsl:for-each>
      <xsl:if test="cache_policy != ''">
        <div class="zb-policy">
          <xsl:text>Cache policy: </xsl:text>
          <xsl:value-of select="cache_policy"/>
        </div>
      </xsl:if>
      <!-- The SSD cache stands in the members as a reference of its own: shown apart, not as a member. -->
      <xsl:if test="members/*[not(@type = 'LDT_CC')]">
        <div>Members:</div>
        <ul class="zb-members">
          <xsl:for-each select="members/dev_ref[not(@type = 'LDT_CC')] | members/array">
            <xsl:choose>
              <!-- Most members carry no flag and a normal state: no state to name, no class. -->
              <xsl:when test="not(flags/flag) and not(flags/@des != '' and flags/@des != 'Normal')">
                <li><xsl:call-template name="zb-member-label"/></li>
              </xsl:when>
              <xsl:otherwise>
                <xsl:variable name="member-state">
                  <xsl:call-template name="zb-member-state"/>
                </xsl:variable>
                <li>
                  <xsl:choose>
                    <xsl:when test="$member-state = 'Rebuilding'">
                      <xsl:attribute name="class">zb-member-busy</xsl:attribute>
                    </xsl:when>
                    <xsl:when test="flags/flag[@id = 'disable' or @id = 'broken' or @id = 'needbuild']">
                      <xsl:attribute name="class">zb-member-bad</xsl:attribute>
                    </xsl:when>
                  </xsl:choose>
                  <xsl:call-template name="zb-member-label"/>
                  <xsl:if test="$member-state != ''">
                    <xsl:value-of select="concat(' (', $member-state, ')')"/>
                  </xsl:if>
                </li>
              </xsl:otherwise>
            </xsl:choose>
          </xsl:for-each>
        </ul>
      </xsl:if>
      <xsl:for-each select="members/dev_ref[@type = 'LDT_CC']">
        <div class="zb-ssd-cache">
          <xsl:text>SSD cache: </xsl:text>
          <span class="zb-cache-size"><xsl:value-of select="../../cachecapacity"/></span>
          <xsl:if test="string(../../operation[@id = 'cachepolicy']) != ''">
            <xsl:value-of select="concat(', ', ../../operation[@id = 'cachepolicy'])"/>
          </xsl:if>
          <xsl:if test="cache">
            <xsl:text> on </xsl:text>
            <xsl:for-each select="cache">
              <xsl:if test="position() &gt; 1">, </xsl:if>
              <!-- The cache disk by its label (its element here names it by driver name only). -->
              <xsl:variable name="disk" select="//nvl_raid/disks/disk[name = current()/name][1]"/>
              <xsl:choose>
                <xsl:when test="$disk">
                  <xsl:call-template name="zb-disk-label">
                    <xsl:with-param name="disk" select="$disk"/>
                  </xsl:call-template>
                </xsl:when>
                <xsl:otherwise><xsl:value-of select="name"/></xsl:otherwise>
              </xsl:choose>
            </xsl:for-each>
          </xsl:if>
          <xsl:if test="string(../../cachepolicytype) != ''">
            <xsl:text> </xsl:text>
            <strong class="zb-checking"><xsl:value-of select="../../cachepolicytype"/></strong>
          </xsl:if>
        </div>
      </xsl:for-each>
      <xsl:if test="operation[@id != 'cachepolicy']">
        <div class="zb-actions">
          <xsl:apply-templates select="operation" mode="zb-action">
            <xsl:with-param name="array" select="."/>
            <xsl:with-param name="devid" select="string(@id)"/>
            <xsl:with-param name="name" select="$name"/>
          </xsl:apply-templates>
        </div>
      </xsl:if>
    </article>
  </xsl:template>

  <!-- A member of an array's card by the label of its disk (looked up once), else by its name. -->
  <xsl:template name="zb-member-label">
    <xsl:variable name="disk" select="key('zb-disk-by-id', self::dev_ref/@id)[1]"/>
    <xsl:choose>
      <xsl:when test="$disk">
        <xsl:call-template name="zb-disk-label">
          <xsl:with-param name="disk" select="$disk"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- bad: disabled, critical or needing a rebuild; busy: a task runs; else ok. -->
  <xsl:template name="zb-array-kind">
    <xsl:choose>
      <xsl:when test="flags/flag[@id = 'disable' or @id = 'broken' or @id = 'needbuild']">bad</xsl:when>
      <xsl:when test="flags/flag[@id = 'build' or @id = 'verify' or @id = 'init' or @id = 'trans']">busy</xsl:when>
      <xsl:when test="flags/@des = 'Normal'">ok</xsl:when>
      <xsl:otherwise>other</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The running task: its progress as a gauge and in words, and the time still needed. -->
  <xsl:template name="zb-task">
    <xsl:variable name="progress" select="string(build_progress | trans_progress)"/>
    <xsl:if test="$progress != ''">
      <xsl:variable name="value" select="number(substring-before(concat($progress, '%'), '%'))"/>
      <div class="zb-task">
        <xsl:text>Task progress: </xsl:text>
        <xsl:if test="string($value) != 'NaN'">
          <meter min="0" max="100" value="{$value}"><xsl:value-of select="$progress"/></meter>
          <xsl:text> </xsl:text>
        </xsl:if>
        <span class="zb-progress"><xsl:value-of select="$progress"/></span>
        <xsl:if test="remaining_time != ''">
          <xsl:text>, remaining </xsl:text>
          <span class="zb-remaining"><xsl:value-of select="remaining_time"/></span>
        </xsl:if>
      </div>
    </xsl:if>
  </xsl:template>

  <!-- ===== The actions an array's operation elements allow ===== -->

  <!-- Every card repeats this for each of its operations: the array's id and name come from the
       card, and the operation's id is read once. -->
  <xsl:template match="operation" mode="zb-action">
    <xsl:param name="array"/>
    <xsl:param name="devid"/>
    <xsl:param name="name"/>
    <xsl:variable name="op" select="string(@id)"/>
    <xsl:choose>
      <!-- A button of a run of buttons: the first of the run holds the form of them all. -->
      <xsl:when test="contains($zb-button-ops, concat('|', $op, '|')) and not(contains($op, '|'))">
        <xsl:if test="not(preceding-sibling::operation[1][contains($zb-button-ops, concat('|', @id, '|'))
                                                          and not(contains(@id, '|'))])">
          <form method="post" action="{$zb-arrman}">
            <xsl:apply-templates select="." mode="zb-button">
              <xsl:with-param name="name" select="$name"/>
            </xsl:apply-templates>
            <xsl:call-template name="zb-fields-after-button">
              <xsl:with-param name="devid" select="$devid"/>
            </xsl:call-template>
          </form>
        </xsl:if>
      </xsl:when>
      <xsl:when test="$op = 'Rename'">
        <details class="zb-rename">
          <summary>Rename</summary>
          <form method="post" action="{$zb-arrman}" class="zb-form">
            <xsl:call-template name="zb-hidden-fields">
              <xsl:with-param name="func" select="'Rename'"/>
              <xsl:with-param name="devid" select="$devid"/>
            </xsl:call-template>
            <label for="zb-newname-{$devid}">New name</label>
            <input id="zb-newname-{$devid}" name="newname" type="text" maxlength="15" required="required"
                   value="{$name}"/>
            <xsl:text> </xsl:text>
            <button>Rename</button>
          </form>
        </details>
      </xsl:when>
      <xsl:when test="$op = 'ChangeCachePolicy' or $op = 'CachePolicyV2'">
        <details class="zb-cache-policy">
          <summary>Cache policy</summary>
          <form method="post" action="{$zb-arrman}" class="zb-form">
            <xsl:call-template name="zb-hidden-fields">
              <xsl:with-param name="func" select="'ChangeCachePolicy'"/>
              <xsl:with-param name="devid" select="$devid"/>
            </xsl:call-template>
            <label for="zb-newcache-{$devid}">Cache policy</label>
            <select id="zb-newcache-{$devid}" name="newcache">
              <xsl:if test="not($array/cach/none) or $array/cach/none = '1'">
                <option>None</option>
              </xsl:if>
              <xsl:if test="not($array/cach/through) or $array/cach/through = '1'">
                <option value="Write Through">Write through</option>
              </xsl:if>
              <xsl:if test="not($array/cach/back) or $array/cach/back = '1'">
                <option value="Write Back">Write back</option>
              </xsl:if>
            </select>
            <xsl:text> </xsl:text>
            <button>Change</button>
          </form>
        </details>
      </xsl:when>
      <xsl:when test="$op = 'ChangeMargin'">
        <details class="zb-margin">
          <summary>DV margin</summary>
          <form method="post" action="{$zb-arrman}" class="zb-form">
            <xsl:call-template name="zb-hidden-fields">
              <xsl:with-param name="func" select="'ChangeMargin'"/>
              <xsl:with-param name="devid" select="$devid"/>
            </xsl:call-template>
            <label for="zb-dvselect-{$devid}">Margin</label>
            <select id="zb-dvselect-{$devid}" name="dvselect">
              <option value="0">DV mode off</option>
              <option value="5">5</option>
              <option value="10">10</option>
              <option value="15">15</option>
              <option value="20">20</option>
              <option value="25">25</option>
            </select>
            <xsl:text> </xsl:text>
            <button>Change</button>
          </form>
        </details>
      </xsl:when>
      <xsl:when test="$op = 'AddDiskToArray'">
        <a class="zb-button">
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'arrman.cgi'"/>
              <xsl:with-param name="query">
                <xsl:text>func=ShowAddDisk&amp;devid=</xsl:text>
                <xsl:call-template name="zb-url-encode">
                  <xsl:with-param name="text" select="$devid"/>
                </xsl:call-template>
              </xsl:with-param>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Add disk</xsl:text>
        </a>
      </xsl:when>
      <xsl:when test="$op = 'ShowTransform'">
        <xsl:call-template name="zb-transform-form">
          <xsl:with-param name="array" select="$array"/>
          <xsl:with-param name="label" select="string(.)"/>
        </xsl:call-template>
      </xsl:when>
      <!-- Anything else (the SSD cache's own policy, unknown ids) offers no action here. -->
      <xsl:otherwise/>
    </xsl:choose>
  </xsl:template>

  <!-- The operations whose action is a button posting func, the array and the session. A card
       puts each run of them side by side in one form (laid out as the actions' own items), the
       fields after the buttons. -->
  <xsl:variable name="zb-button-ops"
                select="'|Delete|UnplugArray|DelCC|OnlineArray|Verify|Initialize|Rebuild|Stop|Reenable|ContinueTransform|ShowCache|Recover|'"/>

  <!-- One button of such a run, then the next operation when it is one of them too. -->
  <xsl:template match="operation" mode="zb-button">
    <xsl:param name="name"/>
    <xsl:variable name="op" select="string(@id)"/>
    <xsl:choose>
      <xsl:when test="$op = 'Delete'">
        <xsl:call-template name="zb-confirm-button">
          <xsl:with-param name="func" select="'Delete'"/>
          <xsl:with-param name="label" select="'Delete'"/>
          <xsl:with-param name="question"
              select="concat('Delete array ', $name, '? Every file on it is lost.')"/>
          <xsl:with-param name="button" select="concat('Delete array ', $name)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="$op = 'UnplugArray'">
        <xsl:call-template name="zb-confirm-button">
          <xsl:with-param name="func" select="'UnplugArray'"/>
          <xsl:with-param name="label" select="'Unplug'"/>
          <xsl:with-param name="question"
              select="concat('Take array ', $name, ' away from the system so that its disks can be removed?')"/>
          <xsl:with-param name="button" select="concat('Unplug array ', $name)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="$op = 'DelCC'">
        <xsl:call-template name="zb-confirm-button">
          <xsl:with-param name="func" select="'DelCC'"/>
          <xsl:with-param name="label" select="'Remove cache'"/>
          <xsl:with-param name="question"
              select="concat('Remove the SSD cache of array ', $name, '?')"/>
          <xsl:with-param name="button" select="'Remove the cache'"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="$op = 'OnlineArray'">
        <button name="func" value="OnlineArray">Bring online</button>
      </xsl:when>
      <xsl:otherwise>
        <button name="func" value="{$op}"><xsl:value-of select="."/></button>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:apply-templates select="following-sibling::operation[1][contains($zb-button-ops, concat('|', @id, '|'))
                                                                 and not(contains(@id, '|'))]"
                         mode="zb-button">
      <xsl:with-param name="name" select="$name"/>
    </xsl:apply-templates>
  </xsl:template>

  <!-- The levels the driver offers (those of raidindex that are not -1), read once for every card. -->
  <xsl:variable name="zb-levels" select="/nvl_keepwell_page/raidindex/*[number(.) &gt;= 0]"/>

  <!-- Expansion or migration: the target level, chosen among the levels the driver offers (those
       of raidindex that are not -1), opens the form of the target array. The array's own level is
       chosen first: adding disks to it. -->
  <xsl:template name="zb-transform-form">
    <xsl:param name="array"/>
    <xsl:param name="label"/>
    <xsl:variable name="devid" select="string($array/@id)"/>
    <xsl:variable name="own" select="string($array/type/@id)"/>
    <xsl:if test="$zb-levels">
      <details class="zb-transform">
        <summary><xsl:value-of select="$label"/></summary>
        <form method="post" action="{$zb-arrman}" class="zb-form">
          <xsl:call-template name="zb-hidden-fields">
            <xsl:with-param name="func" select="'ShowTransform'"/>
            <xsl:with-param name="devid" select="$devid"/>
          </xsl:call-template>
          <label for="zb-targettype-{$devid}">Target level</label>
          <select id="zb-targettype-{$devid}" name="targettype">
            <xsl:apply-templates select="$zb-levels" mode="zb-level-option">
              <xsl:with-param name="own" select="$own"/>
            </xsl:apply-templates>
          </select>
          <xsl:text> </xsl:text>
          <button>Choose the disks</button>
        </form>
      </details>
    </xsl:if>
  </xsl:template>

  <!-- An option of the target level for each level the driver offers, in the driver's order, named
       as the levels are named everywhere; the array's own level (`own`, its type id) chosen. A level
       this page has no name for offers nothing. One template per level: the expansion form repeats
       them for every array. -->
  <xsl:template match="raidjb" mode="zb-level-option">
    <xsl:param name="own"/>
    <option><xsl:if test="$own = 'raidjb' or $own = 'jbod'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>JBOD(Volume)</option>
  </xsl:template>
  <xsl:template match="raid0" mode="zb-level-option">
    <xsl:param name="own"/>
    <option><xsl:if test="$own = 'raid0'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>RAID 0</option>
  </xsl:template>
  <xsl:template match="raid1" mode="zb-level-option">
    <xsl:param name="own"/>
    <option><xsl:if test="$own = 'raid1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>RAID 1</option>
  </xsl:template>
  <xsl:template match="raid3" mode="zb-level-option">
    <xsl:param name="own"/>
    <option><xsl:if test="$own = 'raid3'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>RAID 3</option>
  </xsl:template>
  <xsl:template match="raid5" mode="zb-level-option">
    <xsl:param name="own"/>
    <option><xsl:if test="$own = 'raid5'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>RAID 5</option>
  </xsl:template>
  <xsl:template match="raid10" mode="zb-level-option">
    <xsl:param name="own"/>
    <option><xsl:if test="$own = 'raid10'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>RAID 1/0</option>
  </xsl:template>
  <xsl:template match="raid50" mode="zb-level-option">
    <xsl:param name="own"/>
    <option><xsl:if test="$own = 'raid50'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>RAID 5/0</option>
  </xsl:template>
  <xsl:template match="raid6" mode="zb-level-option">
    <xsl:param name="own"/>
    <option><xsl:if test="$own = 'raid6'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>RAID 6</option>
  </xsl:template>
  <xsl:template match="*" mode="zb-level-option"/>

  <!-- The hidden fields of every form of this page: func, the array and the session. -->
  <xsl:template name="zb-hidden-fields">
    <xsl:param name="func"/>
    <xsl:param name="devid" select="''"/>
    <input type="hidden" name="func" value="{$func}"/>
    <xsl:if test="$devid != ''">
      <input type="hidden" name="devid" value="{$devid}"/>
    </xsl:if>
    <input type="hidden" name="userid" value="{$zb-session-id}"/>
  </xsl:template>

  <!-- The fields that follow a pressed button giving func: the array (when given) and the session.
       Buttons come first in their form, so the form posts func, devid, userid in that order. -->
  <xsl:template name="zb-fields-after-button">
    <xsl:param name="devid" select="''"/>
    <xsl:if test="$devid != ''">
      <input type="hidden" name="devid" value="{$devid}"/>
    </xsl:if>
    <input type="hidden" name="userid" value="{$zb-session-id}"/>
  </xsl:template>

  <!-- A one-button form posted to arrman.cgi: the button gives func (buttons submit by default). -->
  <xsl:template name="zb-post-button">
    <xsl:param name="func"/>
    <xsl:param name="devid" select="''"/>
    <xsl:param name="label"/>
    <xsl:param name="class" select="''"/>
    <form method="post" action="{$zb-arrman}">
      <button name="func" value="{$func}">
        <xsl:if test="$class != ''">
          <xsl:attribute name="class"><xsl:value-of select="$class"/></xsl:attribute>
        </xsl:if>
        <xsl:value-of select="$label"/>
      </button>
      <xsl:call-template name="zb-fields-after-button">
        <xsl:with-param name="devid" select="$devid"/>
      </xsl:call-template>
    </form>
  </xsl:template>

  <!-- An action that needs a confirmation: a summary that opens the question and the posted form. -->
  <xsl:template name="zb-confirm-form">
    <xsl:param name="func"/>
    <xsl:param name="devid"/>
    <xsl:param name="label"/>
    <xsl:param name="question"/>
    <xsl:param name="button"/>
    <details class="zb-confirm">
      <summary><xsl:value-of select="$label"/></summary>
      <form method="post" action="{$zb-arrman}">
        <xsl:call-template name="zb-question">
          <xsl:with-param name="func" select="$func"/>
          <xsl:with-param name="question" select="$question"/>
          <xsl:with-param name="button" select="$button"/>
        </xsl:call-template>
        <xsl:call-template name="zb-fields-after-button">
          <xsl:with-param name="devid" select="$devid"/>
        </xsl:call-template>
      </form>
    </details>
  </xsl:template>

  <!-- The same within a form of buttons: the question and its button in the opened summary. -->
  <xsl:template name="zb-confirm-button">
    <xsl:param name="func"/>
    <xsl:param name="label"/>
    <xsl:param name="question"/>
    <xsl:param name="button"/>
    <details class="zb-confirm">
      <summary><xsl:value-of select="$label"/></summary>
      <xsl:call-template name="zb-question">
        <xsl:with-param name="func" select="$func"/>
        <xsl:with-param name="question" select="$question"/>
        <xsl:with-param name="button" select="$button"/>
      </xsl:call-template>
    </details>
  </xsl:template>

  <!-- A confirmation's question and the button that answers it. -->
  <xsl:template name="zb-question">
    <xsl:param name="func"/>
    <xsl:param name="question"/>
    <xsl:param name="button"/>
    <p class="zb-question"><xsl:value-of select="$question"/></p>
    <button name="func" value="{$func}" class="zb-danger"><xsl:value-of select="$button"/></button>
  </xsl:template>

  <!-- ===== One disk ===== -->

  <!-- The table repeats this template for every disk: a lone child name in it is written as
       "child::name", since the XPath library runs a bare name through a slower matcher meant for
       whole documents; the explicit axis selects the same nodes at a fraction of the cost. -->

  <xsl:template match="disk">
    <xsl:variable name="state">
      <xsl:call-template name="zb-disk-state"/>
    </xsl:variable>
    <tr>
      <xsl:choose>
        <xsl:when test="$state = 'Failed'"><xsl:attribute name="class">zb-disk-bad</xsl:attribute></xsl:when>
        <xsl:when test="$state = 'Missing'"><xsl:attribute name="class">zb-disk-missing</xsl:attribute></xsl:when>
      </xsl:choose>
      <th scope="row"><xsl:value-of select="child::location"/></th>
      <td>
        <xsl:choose>
          <xsl:when test="Rmodel != ''"><xsl:value-of select="child::Rmodel"/></xsl:when>
          <xsl:otherwise><xsl:value-of select="child::model"/></xsl:otherwise>
        </xsl:choose>
      </td>
      <td><xsl:value-of select="child::SerialNum"/></td>
      <td><xsl:value-of select="child::capacity"/></td>
      <td>
        <xsl:attribute name="class">
          <xsl:choose>
            <xsl:when test="$state = 'Rebuilding'">zb-disk-state zb-disk-busy</xsl:when>
            <xsl:otherwise>zb-disk-state</xsl:otherwise>
          </xsl:choose>
        </xsl:attribute>
        <xsl:value-of select="$state"/>
        <!-- Most disks have no surface check running or queued: one test for them. -->
        <xsl:if test="checkdisk/@des2">
          <xsl:if test="checkdisk/@des2 = 'doing'">
            <br/>
            <strong class="zb-checking">
              <xsl:text>Surface check </xsl:text>
              <xsl:value-of select="checkdisk/process"/>
              <xsl:text>%</xsl:text>
              <xsl:if test="checkdisk/badfcount">
                <xsl:text>, bad sectors: </xsl:text>
                <xsl:value-of select="checkdisk/badfcount"/>
              </xsl:if>
            </strong>
          </xsl:if>
          <xsl:if test="checkdisk/@des2 = 'waiting'">
            <br/>
            <strong class="zb-checking">Surface check queued</strong>
          </xsl:if>
        </xsl:if>
      </td>
      <td class="zb-disk-array">
        <xsl:choose>
          <!-- Without expansions and SSD caches a disk belongs to the array it names, if any. -->
          <xsl:when test="$zb-owners-named"><xsl:value-of select="child::Array_Name"/></xsl:when>
          <xsl:when test="Array_Name != '' and $zb-targets[name = current()/Array_Name]">
            <!-- a disk of an expansion's destination belongs to the array being expanded -->
            <xsl:value-of select="concat($zb-targets[name = current()/Array_Name][1]/../../name[1], ' (target)')"/>
          </xsl:when>
          <xsl:when test="Array_Name != ''"><xsl:value-of select="child::Array_Name"/></xsl:when>
          <xsl:when test="$zb-any-cache-disk">
            <xsl:variable name="decimal-id">
              <xsl:call-template name="zb-disk-decimal-id"/>
            </xsl:variable>
            <xsl:value-of select="$zb-cache-disks[substring-after(@id, 'disk_') = string($decimal-id)][1]/../../../name[1]"/>
          </xsl:when>
        </xsl:choose>
      </td>
      <td>
        <xsl:if test="type/@id != 'hdempty'">
          <details>
            <summary>Actions</summary>
            <div>
              <!-- One form for the disk's actions: the pressed button posts its func, the fields
                   after the buttons name the disk and the session (buttons submit by default).
                   Unplugging asks first: its button shows once its question is opened. Repair posts
                   a field of its own between the disk and the session, so it keeps a form of its
                   own, whose button posts its func first as well. -->
              <form method="post" action="{$zb-devman}">
                <button name="func" value="LEDOn">Locate light on</button>
                <button name="func" value="LEDOff">Locate light off</button>
                <xsl:if test="child::write_cache">
                  <button name="func" value="ChangeWriteCache"><xsl:value-of select="concat('Write cache: ', write_cache, ' (switch)')"/></button>
                </xsl:if>
                <xsl:if test="child::read_ahead">
                  <button name="func" value="ChangeReadAhead"><xsl:value-of select="concat('Read ahead: ', read_ahead, ' (switch)')"/></button>
                </xsl:if>
                <xsl:if test="child::tcq">
                  <button name="func" value="ChangeTCQ"><xsl:value-of select="concat('TCQ: ', tcq, ' (switch)')"/></button>
                </xsl:if>
                <xsl:if test="child::ncq">
                  <button name="func" value="ChangeNCQ"><xsl:value-of select="concat('NCQ: ', ncq, ' (switch)')"/></button>
                </xsl:if>
                <xsl:choose>
                  <xsl:when test="checkdisk/@des = 'Start'">
                    <button name="func" value="ChkStart">Start surface check</button>
                  </xsl:when>
                  <xsl:when test="checkdisk/@des = 'Stop'">
                    <button name="func" value="ChkStop">Stop surface check</button>
                  </xsl:when>
                </xsl:choose>
                <xsl:if test="operation[@id = 'UnplugDisk']">
                  <details>
                    <summary>Unplug</summary>
                    <p>Remove this disk from the system so that it can be pulled out?</p>
                    <button name="func" value="UnplugDisk">Unplug disk <xsl:value-of select="child::location"/></button>
                  </details>
                </xsl:if>
                <input type="hidden" name="devid" value="{@id}"/>
                <input type="hidden" name="userid" value="{$zb-session-id}"/>
              </form>
              <xsl:if test="checkdisk/@des = 'Start'">
                <form method="post" action="{$zb-devman}">
                  <button name="func" value="ChkStart">Start surface check with repair</button>
                  <input type="hidden" name="devid" value="{@id}"/>
                  <input type="hidden" name="fix" value="1"/>
                  <input type="hidden" name="userid" value="{$zb-session-id}"/>
                </form>
              </xsl:if>
            </div>
          </details>
        </xsl:if>
      </td>
    </tr>
  </xsl:template>

  <!-- The state of a member of an array's card, in the words of the disk table: "Failed",
       "Rebuilding" or "Needs rebuild", another state as the driver names it, nothing when normal. -->
  <xsl:template name="zb-member-state">
    <xsl:choose>
      <xsl:when test="flags/flag[@id = 'disable']">Failed</xsl:when>
      <xsl:when test="flags/flag[@id = 'needbuild']">
        <xsl:call-template name="zb-rebuild-word">
          <xsl:with-param name="array" select="ancestor::array[1]"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="flags/@des != '' and flags/@des != 'Normal'"><xsl:value-of select="flags/@des"/></xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- A member that the array must write again: "Rebuilding" while the array rebuilds, else
       "Needs rebuild". -->
  <xsl:template name="zb-rebuild-word">
    <xsl:param name="array"/>
    <xsl:choose>
      <xsl:when test="$array/flags/flag[@id = 'build']">Rebuilding</xsl:when>
      <xsl:otherwise>Needs rebuild</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Free, Member, Rebuilding, Needs rebuild, SSD cache, Spare, Failed, Missing, Legacy or
       Uninitialized, from the disk's flags and the arrays' SSD caches. -->
  <xsl:template name="zb-disk-state">
    <xsl:choose>
      <!-- Most disks carry no flag: asked first, that spares the table a test per flag and disk. -->
      <xsl:when test="not(flags/flag) and type/@id != 'hdempty'">
        <xsl:call-template name="zb-unflagged-disk-state"/>
      </xsl:when>
      <xsl:when test="type/@id = 'hdempty'">Missing</xsl:when>
      <xsl:when test="flags/flag[@id = 'disable']">Failed</xsl:when>
      <xsl:when test="flags/flag[@id = 'spare']">Spare</xsl:when>
      <xsl:when test="flags/flag[@id = 'legacy']">Legacy</xsl:when>
      <xsl:when test="flags/flag[@id = 'uninit']">Uninitialized</xsl:when>
      <xsl:when test="Array_Name != '' and flags/flag[@id = 'needbuild']">
        <xsl:call-template name="zb-rebuild-word">
          <xsl:with-param name="array" select="//logicals/array[name = current()/Array_Name]"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="zb-unflagged-disk-state"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The state of a present disk without any of the flags above: Member, SSD cache or Free. -->
  <xsl:template name="zb-unflagged-disk-state">
    <xsl:choose>
      <xsl:when test="Array_Name != ''">Member</xsl:when>
      <xsl:when test="$zb-any-cache-disk">
        <xsl:variable name="decimal-id">
          <xsl:call-template name="zb-disk-decimal-id"/>
        </xsl:variable>
        <xsl:choose>
          <xsl:when test="$zb-cache-disks[substring-after(@id, 'disk_') = string($decimal-id)]">SSD cache</xsl:when>
          <xsl:otherwise>Free</xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:otherwise>Free</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The current disk's device id ("disk_<hexadecimal>") as the signed decimal text a cache uses
       for it; empty when the id is not of that form. -->
  <xsl:template name="zb-disk-decimal-id">
    <xsl:variable name="hex" select="translate(substring-after(@id, 'disk_'), 'ABCDEF', 'abcdef')"/>
    <xsl:if test="starts-with(@id, 'disk_') and $hex != '' and string-length($hex) &lt;= 8 and
                  translate($hex, '0123456789abcdef', '') = ''">
      <xsl:call-template name="zb-hex-to-decimal">
        <xsl:with-param name="hex" select="$hex"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- Lower-case hexadecimal digits (at most eight) as a signed 32-bit decimal text. -->
  <xsl:template name="zb-hex-to-decimal">
    <xsl:param name="hex"/>
    <xsl:param name="value" select="0"/>
    <xsl:choose>
      <xsl:when test="$hex = '' and $value &gt;= 2147483648">
        <xsl:value-of select="format-number($value - 4294967296, '0')"/>
      </xsl:when>
      <xsl:when test="$hex = ''">
        <xsl:value-of select="format-number($value, '0')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="zb-hex-to-decimal">
          <xsl:with-param name="hex" select="substring($hex, 2)"/>
          <xsl:with-param name="value"
                          select="$value * 16 + string-length(substring-before('0123456789abcdef', substring($hex, 1, 1)))"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
