<?xml version="1.0" encoding="UTF-8"?>
<!--
  Bayctl Management (bayctl.xml, title "Bayctl Management"): the enclosure's disk slots
  (nvl_raid/slot: name, status "normal" or "broken", location) and every property of the enclosure
  script (nvl_bayctl/attribute: name, valuestring, othervaluestring choices, index, readonly,
  valuetype, value, valuelow, valuehigh). A writable number is changed with "indexthreshold" and
  "valuethreshold", a writable choice with the same fields from a list; the buzzer property is
  written with "indexbuzzer" (the script's write of 1 silences it). Every form posts to bayctl.cgi
  of the page's controller with the session. Below, one upload form per enclosure whose processor
  takes a VZ2960 firmware update (nvl_raid/vz2960: controller, enclosure) sends the image to
  devman.cgi of that controller (func UpgradevzFirmware) for that enclosure, after a question; the
  array page answers with the result.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:variable name="zb-bayctl-action" select="concat('/', $zb-controller, '/bayctl.cgi')"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-bayctl-broken { color: #b42318; font-weight: 600; }
      .zb-bayctl-normal { color: #1a7f37; }
      .zb-bayctl-inline { display: inline; margin: 0; }
      .zb-bayctl-value { font-weight: 600; }
      .zb-bayctl-unread { color: #a31515; text-decoration: underline dotted; cursor: help; }
      .zb-bayctl-vz input[type=file] { display: block; margin: 6px 0 10px; }
      .zb-bayctl-links ul { list-style: none; display: flex; gap: 18px; padding: 0; margin: 0 0 8px; }
    </style>
  </xsl:template>

  <xsl:template name="zb-bayctl-hidden">
    <input type="hidden" name="func" value="SetProperty"/>
    <input type="hidden" name="userid" value="{$zb-session-id}"/>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <!-- The page carries no controller list, so the frame shows no menu: the way back is here. -->
    <nav aria-label="Other pages" class="zb-bayctl-links">
      <ul>
        <xsl:call-template name="zb-nav-item">
          <xsl:with-param name="page" select="'global.cgi'"/>
          <xsl:with-param name="label" select="'Global View'"/>
          <xsl:with-param name="current" select="false()"/>
        </xsl:call-template>
        <xsl:call-template name="zb-nav-item">
          <xsl:with-param name="page" select="'arrman.cgi'"/>
          <xsl:with-param name="label" select="'Arrays'"/>
          <xsl:with-param name="current" select="false()"/>
        </xsl:call-template>
        <xsl:call-template name="zb-nav-item">
          <xsl:with-param name="page" select="'event.cgi'"/>
          <xsl:with-param name="label" select="'Events'"/>
          <xsl:with-param name="current" select="false()"/>
        </xsl:call-template>
      </ul>
    </nav>
    <section aria-labelledby="zb-bayctl-props-heading">
      <h2 id="zb-bayctl-props-heading">Enclosure properties</h2>
      <xsl:if test="nvl_bayctl/attribute">
        <table class="zb-table">
          <thead><tr><th scope="col">Property</th><th scope="col">Value</th><th scope="col">Change</th></tr></thead>
          <tbody>
            <xsl:apply-templates select="nvl_bayctl/attribute"/>
          </tbody>
        </table>
      </xsl:if>
    </section>
    <section aria-labelledby="zb-bayctl-slots-heading">
      <h2 id="zb-bayctl-slots-heading">Disk slots</h2>
      <xsl:if test="nvl_raid/slot">
        <table class="zb-table">
          <thead><tr><th scope="col">Slot</th><th scope="col">Status</th><th scope="col">Location</th></tr></thead>
          <tbody>
            <xsl:for-each select="nvl_raid/slot">
              <tr>
                <td><xsl:value-of select="name"/></td>
                <td class="zb-bayctl-{status}"><xsl:value-of select="status"/></td>
                <td><xsl:value-of select="location"/></td>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
      </xsl:if>
    </section>
    <section aria-labelledby="zb-bayctl-vz-heading">
      <h2 id="zb-bayctl-vz-heading">Enclosure processor firmware</h2>
      <xsl:choose>
        <xsl:when test="nvl_raid/vz2960">
          <xsl:apply-templates select="nvl_raid/vz2960"/>
        </xsl:when>
        <xsl:otherwise>
          <p>No enclosure of this machine takes a VZ2960 firmware update.</p>
        </xsl:otherwise>
      </xsl:choose>
    </section>
  </xsl:template>

  <!-- The firmware upload of one VZ2960 enclosure processor. The upload is stored under the
       controller that the query names before the body arrives, so controller and enclosure are in
       the action's query: the path and EnclosureId in decimal, ControlId "con_" and the controller
       in hexadecimal (device ids are read as hexadecimal after their last '_'). -->
  <xsl:template match="vz2960">
    <xsl:variable name="hex">
      <xsl:call-template name="zb-hex">
        <xsl:with-param name="n" select="number(@controller)"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="file-id">
      <xsl:text>zb-vz-file</xsl:text>
      <xsl:if test="position() &gt; 1"><xsl:value-of select="concat('-', position())"/></xsl:if>
    </xsl:variable>
    <details class="zb-confirm">
      <summary>Update the VZ2960 enclosure processor firmware of controller <xsl:value-of select="@controller"/>, enclosure <xsl:value-of select="@enclosure"/></summary>
      <form method="post" enctype="multipart/form-data" class="zb-form zb-bayctl-vz"
            action="{concat('/', @controller, '/devman.cgi?func=UpgradevzFirmware&amp;ControlId=con_', $hex,
                            '&amp;EnclosureId=', @enclosure, '&amp;userid=', $zb-session-id)}">
        <label for="{$file-id}">Firmware image for enclosure <xsl:value-of select="@enclosure"/> of controller <xsl:value-of select="@controller"/> (at most 512 KB)</label>
        <input type="file" name="vzfile" id="{$file-id}" required="required"/>
        <p class="zb-question">Write this image to the enclosure processor of controller <xsl:value-of select="@controller"/>, enclosure <xsl:value-of select="@enclosure"/>? The new firmware takes effect after the enclosure is powered off and restarted.</p>
        <button type="submit" class="zb-danger">Update firmware</button>
      </form>
    </details>
  </xsl:template>

  <xsl:template match="attribute">
    <tr>
      <td><xsl:value-of select="name"/></td>
      <td class="zb-bayctl-value"><xsl:apply-templates select="." mode="zb-value"/></td>
      <td><xsl:apply-templates select="." mode="zb-change"/></td>
    </tr>
  </xsl:template>

  <!-- The value's text; a value the script could not read shows N/A with the reason as its title. -->
  <xsl:template match="attribute" mode="zb-value">
    <xsl:choose>
      <xsl:when test="readerror">
        <span class="zb-bayctl-unread" title="{readerror}">N/A</span>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="valuestring"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The form that changes a writable property (none for a read-only one). -->
  <xsl:template match="attribute" mode="zb-change">
    <xsl:choose>
      <xsl:when test="readonly != '0'"/>
      <xsl:when test="name = 'Buzzer'">
        <form class="zb-bayctl-inline" method="post" action="{$zb-bayctl-action}">
          <xsl:call-template name="zb-bayctl-hidden"/>
          <input type="hidden" name="indexbuzzer" value="{index}"/>
          <input type="hidden" name="oldname" value="{name}"/>
          <button type="submit">Silence</button>
        </form>
      </xsl:when>
      <xsl:when test="valuetype = '1'">
        <form class="zb-bayctl-inline" method="post" action="{$zb-bayctl-action}">
          <xsl:call-template name="zb-bayctl-hidden"/>
          <input type="hidden" name="indexthreshold" value="{index}"/>
          <input type="hidden" name="oldname" value="{name}"/>
          <input type="hidden" name="oldvalue" value="{valuestring}"/>
          <select id="zb-prop-{index}" name="valuethreshold" aria-label="New value of {name}">
            <xsl:for-each select="othervaluestring">
              <option value="{@num}">
                <xsl:if test="@num = ../value"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
                <xsl:value-of select="."/>
              </option>
            </xsl:for-each>
          </select>
          <button type="submit">Set</button>
        </form>
      </xsl:when>
      <xsl:when test="valuetype = '0'">
        <form class="zb-bayctl-inline" method="post" action="{$zb-bayctl-action}">
          <xsl:call-template name="zb-bayctl-hidden"/>
          <input type="hidden" name="indexthreshold" value="{index}"/>
          <input type="hidden" name="oldname" value="{name}"/>
          <input type="hidden" name="oldvalue" value="{valuestring}"/>
          <input type="number" id="zb-prop-{index}" name="valuethreshold" value="{value}" required="required" aria-label="New value of {name}"/>
          <button type="submit">Set</button>
        </form>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
