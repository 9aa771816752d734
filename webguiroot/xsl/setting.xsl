<?xml version="1.0" encoding="UTF-8"?>
<!--
  Settings (setting.xml, title "Setting"): four sections, of which the page shows the one whose
  selector attribute on `setting` is 0 (enc, email, security, sys); tabs lead to the others.
    system    audible alarm, auto rebuild, continue on error, report critical arrays, rebuild
              priority and disk spin-down, posted as func "SetSys"; the event-log folder is shown.
    security  web port and remote access (func "SetSecurity", only when server_port/@modify is 1),
              with a warning that remote access sends logins and session ids over plain HTTP;
              the password of the logged-in user (func "SetPassword", with the current one).
    email     the SMTP server (func "SetSmtp"; the stored password is never shown: an empty field
              keeps it), the mail status (mailstatus: delivery working, off or failing, the last
              failure and the last test mail), the recipients with their event kinds, each removable after a confirmation
              (func "DeleteRecipient"), and a form to add a recipient or send it a test mail
              (func "AddRecipient", "TestSubmit" for the test).
    enclosure the front-panel display when its module answers (lcdFW): its firmware version, the
              welcome screen (func "UpdateMes", fields "welmess" and "welmess2", 16 printable
              characters each) and a firmware image upload (multipart post with func "UpdateFW",
              funname "updatelcdfw" and ControlId); the enclosure script choice; the controller's
              firmware or BIOS image upload (multipart post to devman.cgi with func
              "UpgradeFirmware" and ControlId "controller_N", after a question); the support-mail
              request (senddiagmail.cgi, func "sendmail", field "caseid").
  Every form posts to the page's controller and carries the session ("userid").
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:variable name="zb-setting-action" select="concat('/', $zb-controller, '/setting.cgi')"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-tabs { display: flex; flex-wrap: wrap; gap: 6px; margin: 0 0 16px; padding: 0; list-style: none; }
      .zb-tabs a, .zb-tabs span { display: inline-block; padding: 6px 14px; border-radius: 4px;
                                  border: 1px solid #12345a; color: #12345a; text-decoration: none; }
      .zb-tabs span { background: #12345a; color: #fff; font-weight: bold; }
      .zb-settings section { border: 1px solid #cdd6e0; border-radius: 6px; padding: 10px 16px; margin: 0 0 16px; }
      .zb-settings h2 { margin: 4px 0 8px; font-size: 18px; }
      .zb-form select, .zb-form input[type=number] { padding: 6px 8px; font: inherit; border: 1px solid #8795a5;
                                                     border-radius: 4px; }
      .zb-form label.zb-check { display: inline; font-weight: normal; margin-right: 14px; }
      .zb-warning { background: #fbe6e6; color: #8a1b12; padding: 10px 14px; border-radius: 4px;
                    border-left: 4px solid #b42318; }
      .zb-danger { background: #b42318; border-color: #b42318; }
      .zb-note { background: #e5f1fb; padding: 10px 14px; border-radius: 4px; }
      .zb-secondary { background: #fff; color: #12345a; }
      details.zb-confirm summary { cursor: pointer; color: #b42318; }
      .zb-settings .zb-hint { color: #4a5868; font-size: 90%; }
      .zb-value { font-weight: bold; }
    </style>
  </xsl:template>

  <!-- The heading names what the page is for (the document's title is the shared one). -->
  <xsl:template match="nvl_keepwell_page" mode="zb-heading">Settings</xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:apply-templates select="setting"/>
  </xsl:template>

  <xsl:template match="setting">
    <ul class="zb-tabs" aria-label="Setting sections">
      <xsl:call-template name="zb-tab">
        <xsl:with-param name="func" select="'ShowSystem'"/>
        <xsl:with-param name="label" select="'System'"/>
        <xsl:with-param name="current" select="@sys = '0'"/>
      </xsl:call-template>
      <xsl:call-template name="zb-tab">
        <xsl:with-param name="func" select="'ShowSecurity'"/>
        <xsl:with-param name="label" select="'Security'"/>
        <xsl:with-param name="current" select="@security = '0'"/>
      </xsl:call-template>
      <xsl:call-template name="zb-tab">
        <xsl:with-param name="func" select="'ShowEmail'"/>
        <xsl:with-param name="label" select="'E-mail'"/>
        <xsl:with-param name="current" select="@email = '0'"/>
      </xsl:call-template>
      <xsl:call-template name="zb-tab">
        <xsl:with-param name="func" select="'ShowEnc'"/>
        <xsl:with-param name="label" select="'Support'"/>
        <xsl:with-param name="current" select="@enc = '0'"/>
      </xsl:call-template>
    </ul>
    <div class="zb-settings">
      <xsl:if test="server_port">
        <xsl:choose>
          <xsl:when test="@sys = '0'"><xsl:call-template name="zb-system"/></xsl:when>
          <xsl:when test="@security = '0'"><xsl:call-template name="zb-security"/></xsl:when>
          <xsl:when test="@email = '0'"><xsl:call-template name="zb-email"/></xsl:when>
          <xsl:otherwise><xsl:call-template name="zb-support"/></xsl:otherwise>
        </xsl:choose>
      </xsl:if>
    </div>
  </xsl:template>

  <xsl:template name="zb-tab">
    <xsl:param name="func"/>
    <xsl:param name="label"/>
    <xsl:param name="current"/>
    <li>
      <xsl:choose>
        <xsl:when test="$current"><span aria-current="page"><xsl:value-of select="$label"/></span></xsl:when>
        <xsl:otherwise>
          <a>
            <xsl:attribute name="href">
              <xsl:call-template name="zb-page-href">
                <xsl:with-param name="page" select="'setting.cgi'"/>
                <xsl:with-param name="query" select="concat('func=', $func)"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:value-of select="$label"/>
          </a>
        </xsl:otherwise>
      </xsl:choose>
    </li>
  </xsl:template>

  <!-- The hidden fields of every form of this page. -->
  <xsl:template name="zb-form-fields">
    <xsl:param name="func"/>
    <input type="hidden" name="func" value="{$func}"/>
    <input type="hidden" name="userid" value="{$zb-session-id}"/>
  </xsl:template>

  <!-- An on/off choice posted as 1 or 0. -->
  <xsl:template name="zb-on-off">
    <xsl:param name="name"/>
    <xsl:param name="id"/>
    <xsl:param name="label"/>
    <xsl:param name="on"/>
    <p>
      <label for="{$id}"><xsl:value-of select="$label"/></label>
      <select id="{$id}" name="{$name}">
        <option value="1"><xsl:if test="$on"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>On</option>
        <option value="0"><xsl:if test="not($on)"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>Off</option>
      </select>
    </p>
  </xsl:template>

  <!-- ===== System ===== -->
  <xsl:template name="zb-system">
    <section aria-labelledby="zb-sys-heading">
      <h2 id="zb-sys-heading">System</h2>
      <form class="zb-form" method="post" action="{$zb-setting-action}">
        <xsl:call-template name="zb-form-fields">
          <xsl:with-param name="func" select="'SetSys'"/>
        </xsl:call-template>
        <xsl:if test="alarm_disabled">
          <p>
            <label for="zb-alarm">Controller alarm</label>
            <select id="zb-alarm" name="alarm">
              <option value="0"><xsl:if test="alarm_disabled = '0'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>On</option>
              <option value="1"><xsl:if test="alarm_disabled = '1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>Off</option>
            </select>
          </p>
        </xsl:if>
        <xsl:if test="auto_rebuild">
          <xsl:call-template name="zb-on-off">
            <xsl:with-param name="name" select="'autorebuild'"/>
            <xsl:with-param name="id" select="'zb-autorebuild'"/>
            <xsl:with-param name="label" select="'Auto rebuild'"/>
            <xsl:with-param name="on" select="auto_rebuild = '1'"/>
          </xsl:call-template>
        </xsl:if>
        <xsl:if test="rebcononerr">
          <xsl:call-template name="zb-on-off">
            <xsl:with-param name="name" select="'rebcononerr'"/>
            <xsl:with-param name="id" select="'zb-rebcononerr'"/>
            <xsl:with-param name="label" select="'Continue rebuilding on error'"/>
            <xsl:with-param name="on" select="rebcononerr = '1'"/>
          </xsl:call-template>
        </xsl:if>
        <xsl:if test="auto_register">
          <xsl:call-template name="zb-on-off">
            <xsl:with-param name="name" select="'reportCriticalRAIDtoOS'"/>
            <xsl:with-param name="id" select="'zb-report-critical'"/>
            <xsl:with-param name="label" select="'Report critical arrays to the operating system'"/>
            <xsl:with-param name="on" select="auto_register = '1'"/>
          </xsl:call-template>
        </xsl:if>
        <xsl:if test="RebuildPriority">
          <p>
            <label for="zb-priority">Rebuild priority</label>
            <select id="zb-priority" name="RebuildPriority">
              <xsl:call-template name="zb-priority-option"><xsl:with-param name="value" select="0"/><xsl:with-param name="label" select="'Lowest'"/></xsl:call-template>
              <xsl:call-template name="zb-priority-option"><xsl:with-param name="value" select="25"/><xsl:with-param name="label" select="'Low'"/></xsl:call-template>
              <xsl:call-template name="zb-priority-option"><xsl:with-param name="value" select="50"/><xsl:with-param name="label" select="'Medium'"/></xsl:call-template>
              <xsl:call-template name="zb-priority-option"><xsl:with-param name="value" select="75"/><xsl:with-param name="label" select="'High'"/></xsl:call-template>
              <xsl:call-template name="zb-priority-option"><xsl:with-param name="value" select="100"/><xsl:with-param name="label" select="'Highest'"/></xsl:call-template>
            </select>
          </p>
        </xsl:if>
        <xsl:if test="MAID">
          <p>
            <label for="zb-maid">Spin down idle disks after (minutes, 0 never)</label>
            <input type="number" id="zb-maid" name="MAID" min="0" max="255" value="{MAID}"/>
          </p>
        </xsl:if>
        <p><button type="submit">Apply</button></p>
      </form>
      <dl class="zb-facts">
        <dt>Event log folder</dt>
        <dd><xsl:value-of select="EventLogPath"/></dd>
      </dl>
    </section>
  </xsl:template>

  <xsl:template name="zb-priority-option">
    <xsl:param name="value"/>
    <xsl:param name="label"/>
    <option value="{$value}">
      <xsl:if test="number(RebuildPriority) = $value"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
      <xsl:value-of select="concat($label, ' (', $value, ')')"/>
    </option>
  </xsl:template>

  <!-- ===== Security ===== -->
  <!-- The port this server listens on; the stored one (server_port) takes effect at the next start. -->
  <xsl:variable name="zb-port-in-use">
    <xsl:choose>
      <xsl:when test="number(/nvl_keepwell_page/setting/server_port/@in_use) &gt; 0">
        <xsl:value-of select="/nvl_keepwell_page/setting/server_port/@in_use"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="/nvl_keepwell_page/setting/server_port"/></xsl:otherwise>
    </xsl:choose>
  </xsl:variable>

  <xsl:template name="zb-stored-port">
    <xsl:if test="string($zb-port-in-use) != string(server_port)">
      <p class="zb-note" id="zb-stored-port">
        <xsl:value-of select="concat('This server listens on port ', $zb-port-in-use, '; the stored port is ',
                                     server_port, ', which takes effect at the next restart.')"/>
      </p>
    </xsl:if>
  </xsl:template>

  <xsl:template name="zb-security">
    <section aria-labelledby="zb-web-heading">
      <h2 id="zb-web-heading">Web access</h2>
      <xsl:if test="remote_access = '1'">
        <p class="zb-warning" role="alert">Remote access is on: logins and session ids travel over plain HTTP on the network, where others can read them.</p>
      </xsl:if>
      <xsl:choose>
        <xsl:when test="server_port/@modify = '1'">
          <form class="zb-form" method="post" action="{$zb-setting-action}">
            <xsl:call-template name="zb-form-fields">
              <xsl:with-param name="func" select="'SetSecurity'"/>
            </xsl:call-template>
            <p>
              <label for="zb-port">Web port</label>
              <input type="text" id="zb-port" name="port" inputmode="numeric" value="{$zb-port-in-use}"/>
            </p>
            <xsl:call-template name="zb-stored-port"/>
            <p>
              <label for="zb-remote">Remote access</label>
              <select id="zb-remote" name="localhost">
                <option value="0"><xsl:if test="remote_access != '1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>Off: this computer only</option>
                <option value="1"><xsl:if test="remote_access = '1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>On: other hosts may connect (plain HTTP)</option>
              </select>
            </p>
            <p>A new port takes effect after the service restarts.</p>
            <p><button type="submit">Apply</button></p>
          </form>
        </xsl:when>
        <xsl:otherwise>
          <dl class="zb-facts">
            <dt>Web port</dt>
            <dd><xsl:value-of select="$zb-port-in-use"/></dd>
            <dt>Remote access</dt>
            <dd><xsl:choose><xsl:when test="remote_access = '1'">On</xsl:when><xsl:otherwise>Off</xsl:otherwise></xsl:choose></dd>
          </dl>
          <xsl:call-template name="zb-stored-port"/>
        </xsl:otherwise>
      </xsl:choose>
    </section>
    <section aria-labelledby="zb-password-heading">
      <h2 id="zb-password-heading">Password</h2>
      <form class="zb-form" method="post" action="{$zb-setting-action}">
        <xsl:call-template name="zb-form-fields">
          <xsl:with-param name="func" select="'SetPassword'"/>
        </xsl:call-template>
        <p>
          <label for="zb-current">Current password</label>
          <input type="password" id="zb-current" name="current" maxlength="63" autocomplete="current-password"/>
        </p>
        <p>
          <label for="zb-password">New password</label>
          <input type="password" id="zb-password" name="password" maxlength="63" autocomplete="new-password"/>
        </p>
        <p>
          <label for="zb-confirm">Repeat the new password</label>
          <input type="password" id="zb-confirm" name="confirm" maxlength="63" autocomplete="new-password"/>
        </p>
        <p><button type="submit">Change password</button></p>
      </form>
    </section>
  </xsl:template>

  <!-- ===== E-mail ===== -->
  <xsl:template name="zb-email">
    <xsl:choose>
      <xsl:when test="smtp">
        <xsl:apply-templates select="smtp"/>
        <xsl:apply-templates select="mailstatus"/>
        <xsl:apply-templates select="recipients"/>
      </xsl:when>
      <xsl:otherwise>
        <section><p>The mail settings need the mail right.</p></section>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- What mail delivery meets: working, off or failing, the last failure and the last test mail. -->
  <xsl:template match="mailstatus">
    <section aria-labelledby="zb-mailstatus-heading">
      <h2 id="zb-mailstatus-heading">Mail status</h2>
      <ul id="zb-mailstatus">
        <xsl:if test="@failing = '1'"><xsl:attribute name="class">zb-error</xsl:attribute></xsl:if>
        <xsl:for-each select="line"><li><xsl:value-of select="."/></li></xsl:for-each>
      </ul>
    </section>
  </xsl:template>

  <xsl:template match="smtp">
    <section aria-labelledby="zb-smtp-heading">
      <h2 id="zb-smtp-heading">Mail server</h2>
      <form class="zb-form" method="post" action="{$zb-setting-action}">
        <xsl:call-template name="zb-form-fields">
          <xsl:with-param name="func" select="'SetSmtp'"/>
        </xsl:call-template>
        <p>
          <label class="zb-check">
            <input type="checkbox" name="enable" value="1">
              <xsl:if test="not(@enabled = '0')"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
            </input>
            <xsl:text> Send event mails</xsl:text>
          </label>
        </p>
        <p>
          <label for="zb-smtpadd">SMTP server</label>
          <input type="text" id="zb-smtpadd" name="smtpadd" maxlength="63" value="{server}"/>
        </p>
        <p>
          <label for="zb-smtpport">Port (0 for the usual port)</label>
          <input type="text" id="zb-smtpport" name="port" inputmode="numeric" value="{port}"/>
        </p>
        <p>
          <label class="zb-check">
            <input type="checkbox" name="ssl" value="1">
              <xsl:if test="ssl = '1'"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
            </input>
            <xsl:text> Use TLS</xsl:text>
          </label>
        </p>
        <p>
          <label for="zb-fromadd">Sender address</label>
          <input type="text" id="zb-fromadd" name="fromadd" maxlength="63" value="{from}"/>
        </p>
        <p>
          <label for="zb-logname">Login name (empty: no login)</label>
          <input type="text" id="zb-logname" name="lognamedd" maxlength="63" autocomplete="off" value="{logname}"/>
        </p>
        <p>
          <label for="zb-passdd">Login password</label>
          <input type="password" id="zb-passdd" name="passdd" maxlength="63" autocomplete="new-password"
                 placeholder="unchanged when left empty"/>
        </p>
        <p><button type="submit">Save</button></p>
      </form>
    </section>
  </xsl:template>

  <xsl:template match="recipients">
    <section aria-labelledby="zb-recipients-heading">
      <h2 id="zb-recipients-heading">Recipients</h2>
      <xsl:choose>
        <xsl:when test="recipient">
          <table class="zb-table">
            <thead><tr><th scope="col">Address</th><th scope="col">Name</th><th scope="col">Events</th><th scope="col">Remove</th></tr></thead>
            <tbody>
              <xsl:for-each select="recipient">
                <tr>
                  <th scope="row"><xsl:value-of select="email"/></th>
                  <td><xsl:value-of select="name"/></td>
                  <td><xsl:value-of select="normalize-space(concat(information, warning, error))"/></td>
                  <td>
                    <details class="zb-confirm">
                      <summary>Remove</summary>
                      <form method="post" action="{$zb-setting-action}">
                        <xsl:call-template name="zb-form-fields">
                          <xsl:with-param name="func" select="'DeleteRecipient'"/>
                        </xsl:call-template>
                        <input type="hidden" name="check_0" value="{email}"/>
                        <p class="zb-question"><xsl:value-of select="concat('Stop sending mail to ', email, '?')"/></p>
                        <button type="submit" class="zb-danger">Remove recipient</button>
                      </form>
                    </details>
                  </td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
        </xsl:when>
        <xsl:otherwise><p>No recipients.</p></xsl:otherwise>
      </xsl:choose>
      <form class="zb-form" method="post" action="{$zb-setting-action}">
        <xsl:call-template name="zb-form-fields">
          <xsl:with-param name="func" select="'AddRecipient'"/>
        </xsl:call-template>
        <h3>Add a recipient</h3>
        <p>
          <label for="zb-email">Address</label>
          <input type="text" id="zb-email" name="email" maxlength="63"/>
        </p>
        <p>
          <label for="zb-name">Name</label>
          <input type="text" id="zb-name" name="name" maxlength="63"/>
        </p>
        <p>
          <label class="zb-check"><input type="checkbox" name="check_info" value="1"/> Information</label>
          <label class="zb-check"><input type="checkbox" name="check_warn" value="1" checked="checked"/> Warning</label>
          <label class="zb-check"><input type="checkbox" name="check_error" value="1" checked="checked"/> Error</label>
        </p>
        <p>
          <button type="submit">Add</button>
          <xsl:text> </xsl:text>
          <button type="submit" name="TestSubmit" value="1" class="zb-secondary">Send a test mail</button>
        </p>
      </form>
    </section>
  </xsl:template>

  <!-- ===== Support mail ===== -->
  <xsl:template name="zb-support">
    <xsl:apply-templates select="lcdFW[version]"/>
    <xsl:if test="SAFTE/file">
      <section aria-labelledby="zb-safte-heading">
        <h2 id="zb-safte-heading">Enclosure script</h2>
        <form class="zb-form" method="post" action="{$zb-setting-action}">
          <xsl:call-template name="zb-form-fields">
            <xsl:with-param name="func" select="'SetSAFTE'"/>
          </xsl:call-template>
          <p>
            <label for="zb-saftefile">Script file (used after the server restarts)</label>
            <select id="zb-saftefile" name="saftefile">
              <xsl:for-each select="SAFTE/file">
                <option value="{filepath}">
                  <xsl:if test="flag = '1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
                  <xsl:value-of select="description"/>
                </option>
              </xsl:for-each>
            </select>
          </p>
          <p><button type="submit">Apply</button></p>
        </form>
      </section>
    </xsl:if>
    <section aria-labelledby="zb-ctlfw-heading">
      <h2 id="zb-ctlfw-heading">Controller firmware</h2>
      <p>Loads a firmware or BIOS image into this controller (the controller takes the kind it needs). The new image runs after the computer restarts.</p>
      <details class="zb-confirm">
        <summary>Update the controller firmware</summary>
        <form class="zb-form" method="post" enctype="multipart/form-data"
              action="{concat('/', $zb-controller, '/devman.cgi?func=UpgradeFirmware&amp;ControlId=controller_',
                              $zb-controller-hex, '&amp;userid=', $zb-session-id)}">
          <p>
            <label for="zb-ctlfile">Image file</label>
            <input type="file" id="zb-ctlfile" name="ctlfile" required="required"/>
          </p>
          <p class="zb-question">Load this image into the controller? Other pages wait until it is done; do not turn the computer off meanwhile.</p>
          <p><button type="submit" class="zb-danger">Load the image</button></p>
        </form>
      </details>
    </section>
    <section aria-labelledby="zb-support-heading">
      <h2 id="zb-support-heading">Support mail</h2>
      <p>Sends the support team the state of this system: the array and disk-health pages, the system's description and the event log.</p>
      <form class="zb-form" method="post" action="{concat('/', $zb-controller, '/senddiagmail.cgi')}">
        <xsl:call-template name="zb-form-fields">
          <xsl:with-param name="func" select="'sendmail'"/>
        </xsl:call-template>
        <p>
          <label for="zb-caseid">Support case id (letters, digits, '.', '_' and '-')</label>
          <input type="text" id="zb-caseid" name="caseid" maxlength="31" pattern="[A-Za-z0-9._\-]+"/>
        </p>
        <p><button type="submit">Send the support mail</button></p>
      </form>
    </section>
  </xsl:template>

  <!-- ===== Front-panel display ===== -->
  <xsl:template match="lcdFW">
    <section aria-labelledby="zb-lcd-heading">
      <h2 id="zb-lcd-heading">Front-panel display</h2>
      <p>Firmware version: <span class="zb-value"><xsl:value-of select="version"/></span></p>
      <form class="zb-form" method="post" action="{$zb-setting-action}">
        <xsl:call-template name="zb-form-fields">
          <xsl:with-param name="func" select="'UpdateMes'"/>
        </xsl:call-template>
        <h3>Welcome screen</h3>
        <p>
          <label for="zb-welmess">Line 1</label>
          <input type="text" id="zb-welmess" name="welmess" maxlength="16" pattern="[ -~]*"/>
        </p>
        <p>
          <label for="zb-welmess2">Line 2</label>
          <input type="text" id="zb-welmess2" name="welmess2" maxlength="16" pattern="[ -~]*"/>
        </p>
        <p class="zb-hint">Up to 16 characters a line: letters, digits, blanks and plain punctuation. An empty line stays blank.</p>
        <p><button type="submit">Write the welcome screen</button></p>
      </form>
      <h3>Firmware update</h3>
      <details class="zb-confirm">
        <summary>Update the display firmware</summary>
        <form class="zb-form" method="post" enctype="multipart/form-data"
              action="{concat($zb-setting-action, '?func=UpdateFW&amp;funname=updatelcdfw&amp;ControlId=', version/@conid,
                              '&amp;userid=', $zb-session-id)}">
          <p>
            <label for="zb-lcdfile">Firmware image</label>
            <input type="file" id="zb-lcdfile" name="lcdfile" required="required"/>
          </p>
          <p class="zb-question">Program this image into the display? It takes about a minute for every 7 KB of the image, and other pages wait until it is done. The new firmware runs after the enclosure restarts.</p>
          <p><button type="submit" class="zb-danger">Program the image</button></p>
        </form>
      </details>
    </section>
  </xsl:template>

</xsl:stylesheet>
