<?xml version="1.0" encoding="UTF-8"?>
<!--
  Offline page (offline.xml, title "offline"): shown while the device library or the driver
  cannot be used. nvl_raid/Info names the driver the server serves. Every request tries the
  driver again, so the page offers a link that does.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-heading">
    <xsl:text>Driver offline</xsl:text>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <p class="zb-hint" role="status">
      <xsl:text>The storage driver </xsl:text>
      <strong class="zb-driver"><xsl:value-of select="nvl_raid/Info"/></strong>
      <xsl:text> is not available. The controller cannot be managed until the driver answers again.</xsl:text>
    </p>
    <p>
      <a class="zb-button">
        <xsl:attribute name="href">
          <xsl:choose>
            <xsl:when test="$zb-logged-in">
              <xsl:call-template name="zb-page-href">
                <xsl:with-param name="page" select="'global.cgi'"/>
              </xsl:call-template>
            </xsl:when>
            <xsl:otherwise>/</xsl:otherwise>
          </xsl:choose>
        </xsl:attribute>
        <xsl:text>Try again</xsl:text>
      </a>
    </p>
  </xsl:template>

</xsl:stylesheet>
