<?xml version="1.0" encoding="UTF-8"?>
<!--
  Expansion or migration of an array (createtransform.xml, title "Array OCE/ORLM"): the source
  (nvl_raid/transform: source_name, source_id, source_capacity in MB, target_type,
  default_target_name), the disks the target may use (nvl_raid/disks; the source's own carry
  source="1" and start chosen), the block-size code range and the cache policies. The form is posted to arrman.cgi with func=CreateTransform, sourceid and
  the fields of the create form for the target (arraytype, arrayname, blocksize, cache, initmethod,
  check_<n>, capacity). The driver fills the target from the source while the array stays online.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <!-- One block size, offered within the driver's code range (default 64K). -->
  <xsl:template name="zb-transform-block">
    <xsl:param name="code"/>
    <xsl:param name="text"/>
    <xsl:if test="$code &gt;= number(/nvl_keepwell_page/minblocksize) and $code &lt;= number(/nvl_keepwell_page/maxblocksize)">
      <option value="{$text}">
        <xsl:if test="$code = 7">
          <xsl:attribute name="selected">selected</xsl:attribute>
        </xsl:if>
        <xsl:value-of select="$text"/>
      </option>
    </xsl:if>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:variable name="t" select="nvl_raid/transform"/>
    <p>
      <xsl:text>Array </xsl:text>
      <strong class="zb-source"><xsl:value-of select="$t/source_name"/></strong>
      <xsl:text> (</xsl:text>
      <xsl:value-of select="$t/source_capacity"/>
      <xsl:text> MB) becomes a </xsl:text>
      <strong class="zb-target-type"><xsl:value-of select="$t/target_type"/></strong>
      <xsl:text>. It stays online while its data moves; choose every disk of the array and any disks to add.</xsl:text>
    </p>
    <xsl:choose>
      <xsl:when test="not(nvl_raid/disks/disk)">
        <p class="zb-empty">No disk can take part in this change.</p>
      </xsl:when>
      <xsl:otherwise>
        <form method="post" action="{concat('/', $zb-controller, '/arrman.cgi')}" class="zb-form">
          <input type="hidden" name="func" value="CreateTransform"/>
          <input type="hidden" name="sourceid" value="{$t/source_id}"/>
          <input type="hidden" name="arraytype" value="{$t/target_type}"/>
          <input type="hidden" name="userid" value="{$zb-session-id}"/>
          <div class="zb-field">
            <label for="zb-transform-name">Name of the new array</label>
            <input type="text" id="zb-transform-name" name="arrayname" value="{$t/default_target_name}"
                   required="required" maxlength="15"/>
          </div>
          <div class="zb-field">
            <label for="zb-transform-block">Block size</label>
            <select name="blocksize" id="zb-transform-block">
              <xsl:call-template name="zb-transform-block"><xsl:with-param name="code" select="5"/><xsl:with-param name="text" select="'16K'"/></xsl:call-template>
              <xsl:call-template name="zb-transform-block"><xsl:with-param name="code" select="6"/><xsl:with-param name="text" select="'32K'"/></xsl:call-template>
              <xsl:call-template name="zb-transform-block"><xsl:with-param name="code" select="7"/><xsl:with-param name="text" select="'64K'"/></xsl:call-template>
              <xsl:call-template name="zb-transform-block"><xsl:with-param name="code" select="8"/><xsl:with-param name="text" select="'128K'"/></xsl:call-template>
              <xsl:call-template name="zb-transform-block"><xsl:with-param name="code" select="9"/><xsl:with-param name="text" select="'256K'"/></xsl:call-template>
              <xsl:call-template name="zb-transform-block"><xsl:with-param name="code" select="10"/><xsl:with-param name="text" select="'512K'"/></xsl:call-template>
              <xsl:call-template name="zb-transform-block"><xsl:with-param name="code" select="11"/><xsl:with-param name="text" select="'1024K'"/></xsl:call-template>
              <xsl:call-template name="zb-transform-block"><xsl:with-param name="code" select="12"/><xsl:with-param name="text" select="'2048K'"/></xsl:call-template>
            </select>
          </div>
          <div class="zb-field">
            <label for="zb-transform-cache">Cache policy</label>
            <select name="cache" id="zb-transform-cache">
              <xsl:if test="driverCapV2 = '1'">
                <option value="None">None</option>
              </xsl:if>
              <option value="Write Through">Write through</option>
              <option value="Write Back" selected="selected">Write back</option>
            </select>
          </div>
          <div class="zb-field">
            <label for="zb-transform-capacity">Capacity in MB, or Maximum</label>
            <input type="text" id="zb-transform-capacity" name="capacity" value="Maximum" required="required"/>
          </div>
          <table class="zb-table">
            <thead>
              <tr>
                <th scope="col">Choose</th>
                <th scope="col">Slot</th>
                <th scope="col">Model</th>
                <th scope="col">Size</th>
                <th scope="col">Free</th>
                <th scope="col">Array</th>
              </tr>
            </thead>
            <tbody>
              <xsl:for-each select="nvl_raid/disks/disk">
                <tr>
                  <td>
                    <input type="checkbox" name="check_{format-number(position(), '000')}" value="{@id}"
                           id="zb-transform-{@id}">
                      <!-- The source's own disks start chosen: an expansion keeps them all. -->
                      <xsl:if test="@source = '1'">
                        <xsl:attribute name="checked">checked</xsl:attribute>
                      </xsl:if>
                    </input>
                  </td>
                  <th scope="row"><label for="zb-transform-{@id}"><xsl:value-of select="location"/></label></th>
                  <td><xsl:value-of select="model"/></td>
                  <td class="zb-num"><xsl:value-of select="capacity"/></td>
                  <td class="zb-num"><xsl:value-of select="total_free"/></td>
                  <td class="zb-disk-array">
                    <xsl:choose>
                      <xsl:when test="@source = '1'"><xsl:value-of select="$t/source_name"/></xsl:when>
                      <xsl:otherwise><xsl:value-of select="Array_Name"/></xsl:otherwise>
                    </xsl:choose>
                  </td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
          <p>
            <button type="submit">Create the new array</button>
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
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
