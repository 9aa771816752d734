<?xml version="1.0" encoding="UTF-8"?>
<!--
  Add disk to array (adddisk.xml, title "Add Disk To Array"): the critical array
  (nvl_raid/add_disk: source_name, source_id) and the disks that can join it (nvl_raid/disks). The
  choice is posted to arrman.cgi with func=AddDiskToArray, sourceid and targetid; the driver then
  rebuilds the array onto the disk.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:variable name="array" select="nvl_raid/add_disk"/>
    <p>
      <xsl:text>Pick the disk that replaces the lost member of array </xsl:text>
      <strong class="zb-source"><xsl:value-of select="$array/source_name"/></strong>
      <xsl:text>. The array is rebuilt onto it; what the disk holds is overwritten.</xsl:text>
    </p>
    <form method="post" action="{concat('/', $zb-controller, '/arrman.cgi')}" class="zb-form">
      <input type="hidden" name="func" value="AddDiskToArray"/>
      <input type="hidden" name="sourceid" value="{$array/source_id}"/>
      <input type="hidden" name="userid" value="{$zb-session-id}"/>
      <table class="zb-table">
        <thead>
          <tr>
            <th scope="col">Choose</th>
            <th scope="col">Slot</th>
            <th scope="col">Model</th>
            <th scope="col">Serial number</th>
            <th scope="col">Size</th>
          </tr>
        </thead>
        <tbody>
          <xsl:for-each select="nvl_raid/disks/disk">
            <tr>
              <td>
                <input type="radio" name="targetid" value="{@id}" id="zb-target-{@id}" required="required">
                  <xsl:if test="position() = 1">
                    <xsl:attribute name="checked">checked</xsl:attribute>
                  </xsl:if>
                </input>
              </td>
              <th scope="row"><label for="zb-target-{@id}"><xsl:value-of select="location"/></label></th>
              <td><xsl:value-of select="model"/></td>
              <td><xsl:value-of select="SerialNum"/></td>
              <td class="zb-num"><xsl:value-of select="capacity"/></td>
            </tr>
          </xsl:for-each>
        </tbody>
      </table>
      <p>
        <button type="submit">Add disk to array</button>
        <xsl:text> </xsl:text>
        <a>
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'arrman.cgi'"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Cancel</xsl:text>
        </a>
      </p>
    </form>
  </xsl:template>

</xsl:stylesheet>
