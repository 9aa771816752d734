<?xml version="1.0" encoding="UTF-8"?>
<!-- The same page for drivers of the first interface generation. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="bayctl_bmp.xsl"/>
</xsl:stylesheet>
