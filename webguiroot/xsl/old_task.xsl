<?xml version="1.0" encoding="UTF-8"?>
<!-- Task page for drivers of the first interface generation: the same page as task.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="task.xsl"/>
</xsl:stylesheet>
