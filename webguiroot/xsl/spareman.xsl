<?xml version="1.0" encoding="UTF-8"?>
<!--
  Spare pool (spareman.xml, title "Spare Pool Management"): the spares (nvl_raid/spare_pool) and the
  disks that could become spares (nvl_raid/valid_disks). The disks ticked in either list are posted
  to spareman.cgi with func=SwitchSpare, one field "check_disk_<id>" each: a spare leaves the pool,
  any other disk joins it.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <form method="post" action="{concat('/', $zb-controller, '/spareman.cgi')}" class="zb-form">
      <input type="hidden" name="func" value="SwitchSpare"/>
      <input type="hidden" name="userid" value="{$zb-session-id}"/>
      <section aria-labelledby="zb-spares-heading">
        <h2 id="zb-spares-heading">Spare disks</h2>
        <xsl:call-template name="zb-disk-choice">
          <xsl:with-param name="disks" select="nvl_raid/spare_pool/disk"/>
          <xsl:with-param name="none" select="'The spare pool is empty.'"/>
          <xsl:with-param name="label" select="'Remove from the pool'"/>
        </xsl:call-template>
      </section>
      <section aria-labelledby="zb-candidates-heading">
        <h2 id="zb-candidates-heading">Disks that can become spares</h2>
        <xsl:call-template name="zb-disk-choice">
          <xsl:with-param name="disks" select="nvl_raid/valid_disks/disk"/>
          <xsl:with-param name="none" select="'No disk can become a spare.'"/>
          <xsl:with-param name="label" select="'Add to the pool'"/>
        </xsl:call-template>
      </section>
      <xsl:if test="nvl_raid/spare_pool/disk or nvl_raid/valid_disks/disk">
        <p><button type="submit">Apply</button></p>
      </xsl:if>
    </form>
  </xsl:template>

  <xsl:template name="zb-disk-choice">
    <xsl:param name="disks"/>
    <xsl:param name="none"/>
    <xsl:param name="label"/>
    <xsl:choose>
      <xsl:when test="$disks">
        <table class="zb-table zb-stack">
          <thead>
            <tr>
              <th scope="col"><xsl:value-of select="$label"/></th>
              <th scope="col">Slot</th>
              <th scope="col">Model</th>
              <th scope="col">Serial number</th>
              <th scope="col">Size</th>
            </tr>
          </thead>
          <tbody>
            <xsl:for-each select="$disks">
              <tr>
                <td data-label="{$label}">
                  <input type="checkbox" name="check_{@id}" value="on" id="zb-check-{@id}"/>
                </td>
                <th scope="row" class="zb-stack-head"><label for="zb-check-{@id}"><xsl:value-of select="location"/></label></th>
                <td data-label="Model">
                  <xsl:choose>
                    <xsl:when test="normalize-space(Rmodel) != ''"><xsl:value-of select="Rmodel"/></xsl:when>
                    <xsl:otherwise><xsl:value-of select="model"/></xsl:otherwise>
                  </xsl:choose>
                </td>
                <td data-label="Serial number"><xsl:value-of select="SerialNum"/></td>
                <td class="zb-num" data-label="Size"><xsl:value-of select="capacity"/></td>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
      </xsl:when>
      <xsl:otherwise>
        <p class="zb-none"><xsl:value-of select="$none"/></p>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
