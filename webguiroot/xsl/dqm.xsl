<?xml version="1.0" encoding="UTF-8"?>
<!--
  DQM Management (dqm.xml, title "DQM Management"): one card per disk (dsk_info) with its name,
  model, serial, slot and arrays, its temperature in degrees Celsius and Fahrenheit, its bad
  sectors and health status, critical values marked in red and in words, and its S.M.A.R.T.
  attributes (SATA, smart_info) or SCSI log values (SAS, smart_info2). Forms: the temperature
  threshold (func "SetThreshold", "temhold"), the S.M.A.R.T. switch of a SATA disk (func
  "EnableSmart", "devid") and the informational-exception reporting of a SAS disk (func
  "SetIeReporting"). All forms post to dqm.cgi of the page's controller with the session.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:variable name="zb-dqm-action" select="concat('/', $zb-controller, '/dqm.cgi')"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-dqm-disk { border: 1px solid #c9d3de; border-radius: 4px; padding: 10px 14px; margin: 14px 0; }
      .zb-dqm-disk.zb-dqm-critical { border-color: #b42318; border-width: 2px; }
      .zb-dqm-disk h3 { margin: 0 0 6px; }
      .zb-dqm-facts { display: flex; gap: 18px; flex-wrap: wrap; margin: 6px 0; }
      .zb-dqm-facts div { min-width: 120px; }
      .zb-dqm-facts dt { font-size: 12px; color: #4a5a6a; }
      .zb-dqm-facts dd { margin: 0; font-weight: 600; }
      .zb-dqm-bad { color: #b42318; }
      .zb-dqm-ok { color: #1a7f37; }
      .zb-dqm-member-state { color: #1a6fb5; }
      tr.zb-dqm-bad th, tr.zb-dqm-bad td { background: #fdecea; }
      .zb-dqm-inline { display: inline; margin: 0; }
    </style>
  </xsl:template>

  <xsl:template name="zb-dqm-hidden">
    <xsl:param name="func"/>
    <input type="hidden" name="func" value="{$func}"/>
    <input type="hidden" name="userid" value="{$zb-session-id}"/>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <section aria-labelledby="zb-dqm-threshold-heading">
      <h2 id="zb-dqm-threshold-heading">Temperature threshold</h2>
      <form class="zb-form" method="post" action="{$zb-dqm-action}">
        <xsl:call-template name="zb-dqm-hidden">
          <xsl:with-param name="func" select="'SetThreshold'"/>
        </xsl:call-template>
        <p>
          <label for="zb-temhold">Warn above (°F)</label>
          <input type="number" id="zb-temhold" name="temhold" min="0" max="255" value="{tempthreshold}"/>
          <xsl:text> </xsl:text>
          <button type="submit">Set threshold</button>
        </p>
      </form>
    </section>
    <section aria-labelledby="zb-dqm-disks-heading">
      <h2 id="zb-dqm-disks-heading">Disks</h2>
      <xsl:if test="not(dsk_info)"><p>No disks.</p></xsl:if>
      <xsl:apply-templates select="dsk_info"/>
    </section>
  </xsl:template>

  <xsl:template match="dsk_info">
    <xsl:variable name="info" select="smart_info | smart_info2"/>
    <xsl:variable name="critical"
        select="failed = '1' or badsector/@critical = '1' or tempstatus/@critical = '1' or $info/status = 'Failed'"/>
    <article class="zb-dqm-disk">
      <xsl:if test="$critical"><xsl:attribute name="class">zb-dqm-disk zb-dqm-critical</xsl:attribute></xsl:if>
      <h3>
        <xsl:variable name="serial" select="concat('-', dskmodel)"/>
        <xsl:choose>
          <xsl:when test="normalize-space(location) != ''">
            <xsl:value-of select="location"/>
            <xsl:text> </xsl:text>
            <xsl:choose>
              <xsl:when test="dskmodel != '' and contains($info/model, $serial)">
                <xsl:value-of select="concat(substring-before($info/model, $serial),
                                             substring-after($info/model, $serial))"/>
              </xsl:when>
              <xsl:otherwise><xsl:value-of select="$info/model"/></xsl:otherwise>
            </xsl:choose>
          </xsl:when>
          <xsl:otherwise><xsl:value-of select="$info/disk_name"/></xsl:otherwise>
        </xsl:choose>
        <xsl:if test="$critical"><span class="zb-dqm-bad"> — critical</span></xsl:if>
      </h3>
      <dl class="zb-dqm-facts">
        <div><dt>Model</dt><dd><xsl:value-of select="$info/model"/></dd></div>
        <div><dt>Serial</dt><dd><xsl:value-of select="dskmodel"/></dd></div>
        <div><dt>Slot</dt><dd><xsl:value-of select="location"/></dd></div>
        <div><dt>Arrays</dt><dd>
          <xsl:for-each select="raidmember/member">
            <xsl:if test="position() &gt; 1">, </xsl:if>
            <xsl:value-of select="."/>
          </xsl:for-each>
          <xsl:if test="not(raidmember/member)">none</xsl:if>
          <xsl:if test="raidmember/state">
            <span class="zb-dqm-member-state"><xsl:value-of select="concat(' (', raidmember/state, ')')"/></span>
          </xsl:if>
        </dd></div>
        <div><dt>Health</dt><dd>
          <xsl:choose>
            <xsl:when test="failed = '1'"><span class="zb-dqm-bad">Failed</span></xsl:when>
            <xsl:when test="$info/status = 'OK'"><span class="zb-dqm-ok">OK</span></xsl:when>
            <xsl:when test="$info/status = 'Failed'"><span class="zb-dqm-bad">Failed</span></xsl:when>
            <xsl:when test="$info/status"><xsl:value-of select="$info/status"/></xsl:when>
            <xsl:otherwise>N/A</xsl:otherwise>
          </xsl:choose>
          <xsl:if test="$info/ascStr"><xsl:value-of select="concat(' (', $info/ascStr, ')')"/></xsl:if>
        </dd></div>
        <div><dt>Temperature</dt><dd>
          <xsl:choose>
            <xsl:when test="temp"><xsl:value-of select="temp"/></xsl:when>
            <xsl:when test="tempstatus/value = 'N/A' or not(tempstatus)">N/A</xsl:when>
            <xsl:otherwise>
              <span>
                <xsl:if test="tempstatus/@critical = '1'"><xsl:attribute name="class">zb-dqm-bad</xsl:attribute></xsl:if>
                <!-- Every disk in both scales: the disk's own Celsius reading, else the one of the
                     Fahrenheit value. -->
                <xsl:choose>
                  <xsl:when test="string(number($info/temperature)) != 'NaN'">
                    <xsl:value-of select="concat($info/temperature, ' °C / ')"/>
                  </xsl:when>
                  <xsl:when test="string(number(tempstatus/value)) != 'NaN'">
                    <xsl:value-of select="concat(round((tempstatus/value - 32) * 5 div 9), ' °C / ')"/>
                  </xsl:when>
                </xsl:choose>
                <xsl:value-of select="concat(tempstatus/value, ' °F')"/>
                <xsl:if test="tempstatus/@critical = '1'"> — too hot</xsl:if>
              </span>
            </xsl:otherwise>
          </xsl:choose>
        </dd></div>
        <div><dt>Bad sectors</dt><dd>
          <span>
            <xsl:if test="badsector/@critical = '1'"><xsl:attribute name="class">zb-dqm-bad</xsl:attribute></xsl:if>
            <xsl:choose>
              <xsl:when test="badsector"><xsl:value-of select="badsector/value"/></xsl:when>
              <xsl:otherwise>None</xsl:otherwise>
            </xsl:choose>
            <xsl:if test="badsector/@critical = '1'"> — too many</xsl:if>
          </span>
        </dd></div>
        <div><dt><xsl:choose><xsl:when test="smart_info2">Exception reporting</xsl:when><xsl:otherwise>S.M.A.R.T.</xsl:otherwise></xsl:choose></dt>
          <dd>
            <xsl:choose><xsl:when test="$info/enable = 'true'">on</xsl:when><xsl:otherwise>off</xsl:otherwise></xsl:choose>
            <xsl:text> </xsl:text>
            <form class="zb-dqm-inline" method="post" action="{$zb-dqm-action}">
              <xsl:call-template name="zb-dqm-hidden">
                <xsl:with-param name="func">
                  <xsl:choose><xsl:when test="smart_info2">SetIeReporting</xsl:when><xsl:otherwise>EnableSmart</xsl:otherwise></xsl:choose>
                </xsl:with-param>
              </xsl:call-template>
              <input type="hidden" name="devid" value="{$info/disk_id}"/>
              <button type="submit">
                <xsl:choose>
                  <xsl:when test="smart_info2">Write reporting setting</xsl:when>
                  <xsl:when test="$info/enable = 'true'">Switch off</xsl:when>
                  <xsl:otherwise>Switch on</xsl:otherwise>
                </xsl:choose>
              </button>
            </form>
          </dd></div>
      </dl>
      <xsl:if test="$info/attribute">
        <table class="zb-table zb-stack">
          <thead>
            <tr>
              <th scope="col">Id</th><th scope="col">Attribute</th><th scope="col">Value</th>
              <xsl:if test="smart_info"><th scope="col">Worst</th><th scope="col">Threshold</th><th scope="col">State</th></xsl:if>
            </tr>
          </thead>
          <tbody>
            <xsl:for-each select="$info/attribute">
              <tr>
                <xsl:if test="@status = 'critical'"><xsl:attribute name="class">zb-dqm-bad</xsl:attribute></xsl:if>
                <td data-label="Id"><xsl:value-of select="@id"/></td>
                <th scope="row" class="zb-stack-head"><xsl:value-of select="name"/></th>
                <td class="zb-num" data-label="Value"><xsl:value-of select="value"/></td>
                <xsl:if test="../self::smart_info">
                  <td class="zb-num" data-label="Worst"><xsl:value-of select="worst"/></td>
                  <td class="zb-num" data-label="Threshold"><xsl:value-of select="threshold"/></td>
                  <td data-label="State"><xsl:value-of select="@status"/></td>
                </xsl:if>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
      </xsl:if>
    </article>
  </xsl:template>

</xsl:stylesheet>
