<?xml version="1.0" encoding="UTF-8"?>
<!--
  Stagger Management (stagger.xml): the disks of the controller with their spin-up setting
  (nvl_raid/disks/disk/spinup: 2 staggered, 1 all at once, 0 or 3 the controller's choice). The
  ticked disks are posted to staggeredspinup.cgi, one field "spinup_<id>" each, with func
  spinupenable or spinupdisable (the button pressed).
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:choose>
      <xsl:when test="nvl_raid/disks/disk">
        <form method="post" action="{concat('/', $zb-controller, '/staggeredspinup.cgi')}" class="zb-form">
          <input type="hidden" name="userid" value="{$zb-session-id}"/>
          <table class="zb-table">
            <thead>
              <tr>
                <th scope="col">Select</th>
                <th scope="col">Slot</th>
                <th scope="col">Model</th>
                <th scope="col">Serial number</th>
                <th scope="col">Staggered spin-up</th>
              </tr>
            </thead>
            <tbody>
              <xsl:for-each select="nvl_raid/disks/disk">
                <tr>
                  <td><input type="checkbox" name="spinup_{@id}" value="on" id="zb-spinup-{@id}"/></td>
                  <th scope="row"><label for="zb-spinup-{@id}"><xsl:value-of select="location"/></label></th>
                  <td><xsl:value-of select="model"/></td>
                  <td><xsl:value-of select="SerialNum"/></td>
                  <td>
                    <xsl:choose>
                      <xsl:when test="spinup = '2'"><strong class="zb-on">Enabled</strong></xsl:when>
                      <xsl:when test="spinup = '1'">Disabled</xsl:when>
                      <xsl:otherwise>Controller default</xsl:otherwise>
                    </xsl:choose>
                  </td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
          <p>
            <button type="submit" name="func" value="spinupenable">Enable staggered spin-up</button>
            <xsl:text> </xsl:text>
            <button type="submit" name="func" value="spinupdisable">Disable staggered spin-up</button>
          </p>
        </form>
      </xsl:when>
      <xsl:otherwise>
        <p class="zb-none">This controller has no disk whose spin-up can be set.</p>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
