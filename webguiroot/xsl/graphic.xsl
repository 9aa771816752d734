<?xml version="1.0" encoding="UTF-8"?>
<!--
  Port picture (graphic.xml): the controller's connectors (ports/port, pid from 1), each with its
  four disk positions (disk: flags/@des "no", "normal" or "disable"). A disabled (failed) disk
  stands out in red, an empty position is drawn faint.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-ports { display: flex; flex-wrap: wrap; gap: 12px; list-style: none; padding: 0; }
      .zb-port { border: 1px solid #9aa8b8; border-radius: 6px; padding: 8px; min-width: 130px; }
      .zb-port h3 { margin: 0 0 6px; font-size: 15px; color: #12345a; }
      .zb-slot { display: block; margin: 3px 0; padding: 3px 8px; border-radius: 4px; font-size: 13px; }
      .zb-slot-no { background: #f2f4f7; color: #7a8594; }
      .zb-slot-normal { background: #e3f4e6; color: #1c5e2c; }
      .zb-slot-disable { background: #b42318; color: #fff; font-weight: bold; }
    </style>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:choose>
      <xsl:when test="ports/port">
        <p><xsl:value-of select="ports/portnum"/> ports</p>
        <ul class="zb-ports">
          <xsl:for-each select="ports/port">
            <li class="zb-port" aria-label="Port {@pid}">
              <h3>Port <xsl:value-of select="@pid"/></h3>
              <xsl:for-each select="disk">
                <xsl:variable name="state" select="string(flags/@des)"/>
                <span>
                  <xsl:attribute name="class">
                    <xsl:choose>
                      <xsl:when test="$state = 'normal'">zb-slot zb-slot-normal</xsl:when>
                      <xsl:when test="$state = 'disable'">zb-slot zb-slot-disable</xsl:when>
                      <xsl:otherwise>zb-slot zb-slot-no</xsl:otherwise>
                    </xsl:choose>
                  </xsl:attribute>
                  <xsl:value-of select="disk_id"/>
                  <xsl:text>: </xsl:text>
                  <xsl:choose>
                    <xsl:when test="$state = 'normal'">Disk</xsl:when>
                    <xsl:when test="$state = 'disable'">Failed disk</xsl:when>
                    <xsl:otherwise>Empty</xsl:otherwise>
                  </xsl:choose>
                </span>
              </xsl:for-each>
            </li>
          </xsl:for-each>
        </ul>
      </xsl:when>
      <xsl:otherwise>
        <p class="zb-none">The controller's ports cannot be shown.</p>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
