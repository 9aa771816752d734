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
      .zb-bayctl-scale { display: block; font-size: 12px; color: #5a6b7d; }
      .zb-bayctl-vz input[type=file] { display: block; margin: 6px 0 10px; }
      .zb-bayctl-links ul { list-style: none; display: flex; gap: 18px; padding: 0; margin: 0 0 8px; }
    </style>
  </xsl:template>

  <xsl:template name="zb-bayctl-hidden">
    <input type="hidden" name="func" value="SetProperty"/>
    <input type="hidden" name="userid" value="{$zb-session-id}"/>
  </xsl:template>

  <!-- The heading names what the page is for (the document's title is the shared one). -->
  <xsl:template match="nvl_keepwell_page" mode="zb-heading">Enclosure</xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <section aria-labelledby="zb-bayctl-props-heading" data-zb-enclosure="1">
      <h2 id="zb-bayctl-props-heading">Enclosure properties</h2>
      <xsl:if test="nvl_bayctl/attribute">
        <table class="zb-table zb-stack">
          <thead><tr><th scope="col">Property</th><th scope="col">Value</th><th scope="col">Gauge</th><th scope="col">Change</th></tr></thead>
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
          <thead><tr><th scope="col">Slot</th><th scope="col">Status</th><th scope="col">Disk</th></tr></thead>
          <tbody>
            <xsl:for-each select="nvl_raid/slot">
              <tr>
                <td><xsl:apply-templates select="." mode="zb-slot-name"/></td>
                <td class="zb-bayctl-{status}"><xsl:value-of select="status"/></td>
                <td>
                  <xsl:choose>
                    <xsl:when test="normalize-space(@label) != ''"><xsl:value-of select="@label"/></xsl:when>
                    <xsl:otherwise><xsl:value-of select="location"/></xsl:otherwise>
                  </xsl:choose>
                </td>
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
      <summary>Update the VZ2960 enclosure processor firmware of controller <xsl:value-of select="@controller + 1"/>, enclosure <xsl:value-of select="@enclosure + 1"/></summary>
      <form method="post" enctype="multipart/form-data" class="zb-form zb-bayctl-vz"
            action="{concat('/', @controller, '/devman.cgi?func=UpgradevzFirmware&amp;ControlId=con_', $hex,
                            '&amp;EnclosureId=', @enclosure, '&amp;userid=', $zb-session-id)}">
        <label for="{$file-id}">Firmware image for enclosure <xsl:value-of select="@enclosure + 1"/> of controller <xsl:value-of select="@controller + 1"/> (at most 512 KB)</label>
        <input type="file" name="vzfile" id="{$file-id}" required="required"/>
        <p class="zb-question">Write this image to the enclosure processor of controller <xsl:value-of select="@controller + 1"/>, enclosure <xsl:value-of select="@enclosure + 1"/>? The new firmware takes effect after the enclosure is powered off and restarted.</p>
        <button type="submit" class="zb-danger">Update firmware</button>
      </form>
    </details>
  </xsl:template>

  <xsl:template match="attribute">
    <tr>
      <td class="zb-stack-head"><xsl:apply-templates select="." mode="zb-name"/></td>
      <td class="zb-bayctl-value" data-label="Value"><xsl:apply-templates select="." mode="zb-value"/></td>
      <td class="zb-bayctl-gauge" data-label="Gauge"><xsl:apply-templates select="." mode="zb-gauge"/></td>
      <td data-label="Change"><xsl:apply-templates select="." mode="zb-change"/></td>
    </tr>
  </xsl:template>

  <!-- The value's text; a value the script could not read shows N/A with the reason as its title. -->
  <xsl:template match="attribute" mode="zb-value">
    <xsl:choose>
      <xsl:when test="readerror">
        <span class="zb-bayctl-unread" title="{readerror}">N/A</span>
      </xsl:when>
      <!-- A set of latched faults with none set. -->
      <xsl:when test="valuetype = '2' and value = '0'">None</xsl:when>
      <xsl:otherwise><xsl:value-of select="valuestring"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The property's name as the script gives it, with millivolts written "mV". -->
  <!-- "Slot 0 Status" counted from 1 like every other page: "Slot 1". -->
  <xsl:template match="slot" mode="zb-slot-name">
    <xsl:variable name="number" select="substring-before(substring-after(name, 'Slot '), ' ')"/>
    <xsl:choose>
      <xsl:when test="starts-with(name, 'Slot ') and string(number($number)) != 'NaN'">
        <xsl:value-of select="concat('Slot ', number($number) + 1)"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="attribute" mode="zb-name">
    <xsl:choose>
      <xsl:when test="contains(name, '(mv)')">
        <xsl:value-of select="concat(substring-before(name, '(mv)'), '(mV)', substring-after(name, '(mv)'))"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The gauge or bar picture the server drew for a fan, voltage or temperature ("/<index>.bmp"). -->
  <xsl:template match="attribute" mode="zb-gauge">
    <xsl:if test="not(readerror) and (contains(name, 'Status(RPM)') or contains(name, 'Output(mv)') or
                  contains(name, 'Enclosure Temperature(C)') or contains(name, 'Power Supply Temperature'))">
      <img class="zb-bayctl-picture" src="/{index}.bmp" alt="{name}: {valuestring}" width="96"/>
      <xsl:if test="gauge/@max">
        <span class="zb-bayctl-scale"><xsl:value-of select="concat('0 to ', gauge/@max, ' ', gauge/@unit)"/></span>
      </xsl:if>
    </xsl:if>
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
          <button type="submit">Mute enclosure alarm</button>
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
