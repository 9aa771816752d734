<?xml version="1.0" encoding="UTF-8"?>
<!-- Create array with SSD cache for drivers of the first interface generation: the same page as
     createarraycache.xsl, the block size in the field "cache" and no array cache policy. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="createarraycache.xsl"/>
  <xsl:variable name="zb-block-field" select="'cache'"/>
  <xsl:variable name="zb-offer-cache" select="false()"/>
</xsl:stylesheet>
