<?xml version="1.0" encoding="UTF-8"?>
<!--
  Bayctl Management, picture form: the enclosure page of bayctl.xsl, which shows the gauge or bar
  picture that the server drew for every fan, voltage and temperature ("/<index>.bmp") itself.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>
  <xsl:import href="bayctl.xsl"/>

</xsl:stylesheet>
