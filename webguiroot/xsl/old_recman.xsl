<?xml version="1.0" encoding="UTF-8"?>
<!-- Recovery list for drivers of the first interface generation: the same page as recman.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="recman.xsl"/>
</xsl:stylesheet>
