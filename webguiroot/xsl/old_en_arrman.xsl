<?xml version="1.0" encoding="UTF-8"?>
<!-- Array management for drivers of the first interface generation: the same page as en_arrman.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="en_arrman.xsl"/>
</xsl:stylesheet>
