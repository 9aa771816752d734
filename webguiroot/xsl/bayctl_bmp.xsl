<?xml version="1.0" encoding="UTF-8"?>
<!--
  Bayctl Management, picture form: the enclosure page of bayctl.xsl, where every fan, voltage and
  temperature property also shows the gauge or bar picture that the server drew for it
  ("/<index>.bmp"); writable properties keep their forms.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>
  <xsl:import href="bayctl.xsl"/>

  <xsl:template match="attribute">
    <tr>
      <td><xsl:value-of select="name"/></td>
      <td class="zb-bayctl-value">
        <xsl:apply-templates select="." mode="zb-value"/>
        <xsl:if test="not(readerror) and (contains(name, 'Status(RPM)') or contains(name, 'Output(mv)') or contains(name, 'Enclosure Temperature(C)') or contains(name, 'Power Supply Temperature'))">
          <br/>
          <img src="/{index}.bmp" alt="{name}: {valuestring}"/>
        </xsl:if>
      </td>
      <td><xsl:apply-templates select="." mode="zb-change"/></td>
    </tr>
  </xsl:template>

</xsl:stylesheet>
