<?xml version="1.0" encoding="UTF-8"?>
<!--
  Redirect page (skip.xml) that a successful login returns: autoskip/url names the page to open
  next (such as /0/global.cgi). The browser goes there at once with the new session, and a link
  does the same for a browser that does not follow the redirect. A url that is not a path on
  this server is replaced by the global view.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:variable name="zb-skip-url" select="string(/nvl_keepwell_page/autoskip/url)"/>
  <xsl:variable name="zb-skip-safe">
    <xsl:call-template name="zb-is-safe-href">
      <xsl:with-param name="href" select="$zb-skip-url"/>
    </xsl:call-template>
  </xsl:variable>
  <xsl:variable name="zb-skip-target-text">
    <xsl:call-template name="zb-with-session">
      <xsl:with-param name="href">
        <xsl:choose>
          <xsl:when test="$zb-skip-safe = 'yes' and starts-with($zb-skip-url, '/')">
            <xsl:value-of select="$zb-skip-url"/>
          </xsl:when>
          <xsl:otherwise>/global.cgi</xsl:otherwise>
        </xsl:choose>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:variable>
  <xsl:variable name="zb-skip-target" select="string($zb-skip-target-text)"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <meta http-equiv="refresh" content="0; url={$zb-skip-target}"/>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-heading">
    <xsl:text>Signing in</xsl:text>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <p>
      <xsl:text>You are logged in. </xsl:text>
      <a href="{$zb-skip-target}">Continue to the storage manager</a>
    </p>
  </xsl:template>

</xsl:stylesheet>
