<?xml version="1.0" encoding="UTF-8"?>
<!-- Create array for drivers of the first interface generation: the same page as createarray.xsl
     (the page offers only the levels such a driver can create from this form). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="createarray.xsl"/>
  <!-- These drivers take the block size from the field "cache" and take no cache policy or sector size from the form. -->
  <xsl:variable name="zb-block-field" select="'cache'"/>
  <xsl:variable name="zb-offer-cache" select="false()"/>
  <xsl:variable name="zb-offer-sector" select="false()"/>
</xsl:stylesheet>
