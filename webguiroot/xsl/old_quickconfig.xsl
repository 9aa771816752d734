<?xml version="1.0" encoding="UTF-8"?>
<!-- Quick array setup for drivers of the first interface generation: the same short form as
     quickconfig.xsl (the page offers only the levels such a driver can create from this form). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="quickconfig.xsl"/>
  <!-- These drivers read "cache" as the block size and take no cache policy from the form. -->
  <xsl:variable name="zb-offer-cache" select="false()"/>
</xsl:stylesheet>
