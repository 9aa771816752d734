<?xml version="1.0" encoding="UTF-8"?>
<!--
  Answer of the support-mail request (record.xml, title "Array Management"): the frame's message
  says whether the mail was requested; links lead to the event page, where the mail thread logs
  the outcome, and back to the settings.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-heading">Support mail</xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <p>
      <a>
        <xsl:attribute name="href">
          <xsl:call-template name="zb-page-href">
            <xsl:with-param name="page" select="'event.cgi'"/>
          </xsl:call-template>
        </xsl:attribute>
        <xsl:text>Events</xsl:text>
      </a>
      <xsl:text> · </xsl:text>
      <a>
        <xsl:attribute name="href">
          <xsl:call-template name="zb-page-href">
            <xsl:with-param name="page" select="'setting.cgi'"/>
          </xsl:call-template>
        </xsl:attribute>
        <xsl:text>Settings</xsl:text>
      </a>
    </p>
  </xsl:template>

</xsl:stylesheet>
