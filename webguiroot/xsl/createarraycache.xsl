<?xml version="1.0" encoding="UTF-8"?>
<!--
  Create array with SSD cache (createarraycache.xml, title "Create Array"): the disks that may
  become members (nvl_raid/disks), the levels that can carry a cache (raidindex: -1 for a level not
  offered; raidmeb their member limits), the block-size code range and the cache policies.

  One form posted to arrman.cgi with func=CreateArrayCache: the array's fields (arraytype,
  arrayname, capacity, blocksize, cache, initmethod, check_<n>) and its cache's fields (cc_check_<n>
  for the SSDs, ssdcachepolicy, cc_capacity). The array is created first; when its cache cannot be
  attached the array stays and the array page says why.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <!-- The field that carries the block size (the first interface generation reads it from
       "cache") and whether the form offers an array cache policy. -->
  <xsl:variable name="zb-block-field" select="'blocksize'"/>
  <xsl:variable name="zb-offer-cache" select="true()"/>

  <xsl:template name="zb-cc-level">
    <xsl:param name="key"/>
    <xsl:param name="value"/>
    <xsl:variable name="index" select="/nvl_keepwell_page/raidindex/*[local-name() = $key]"/>
    <xsl:if test="$index != '' and $index != '-1'">
      <option value="{$value}">
        <xsl:if test="$value = 'RAID 5'">
          <xsl:attribute name="selected">selected</xsl:attribute>
        </xsl:if>
        <xsl:value-of select="$value"/>
        <xsl:text> (up to </xsl:text>
        <xsl:value-of select="/nvl_keepwell_page/raidmeb/*[local-name() = $key]"/>
        <xsl:text> disks)</xsl:text>
      </option>
    </xsl:if>
  </xsl:template>

  <xsl:template name="zb-cc-block">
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
    <xsl:variable name="ssds" select="nvl_raid/disks/disk[type/@id = 'ssd']"/>
    <xsl:choose>
      <xsl:when test="not(nvl_raid/disks/disk) or not(raidindex/*[. != '-1'])">
        <p class="zb-empty">No array can be created now: there is no free disk for any level that can carry a cache.</p>
      </xsl:when>
      <xsl:otherwise>
        <form method="post" action="{concat('/', $zb-controller, '/arrman.cgi')}" class="zb-form">
          <input type="hidden" name="func" value="CreateArrayCache"/>
          <input type="hidden" name="userid" value="{$zb-session-id}"/>
          <fieldset>
            <legend>Array</legend>
            <p>
              <label for="zb-cc-arraytype">RAID level</label>
              <xsl:text> </xsl:text>
              <select name="arraytype" id="zb-cc-arraytype">
                <xsl:call-template name="zb-cc-level"><xsl:with-param name="key" select="'raidjb'"/><xsl:with-param name="value" select="'JBOD(Volume)'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-level"><xsl:with-param name="key" select="'raid0'"/><xsl:with-param name="value" select="'RAID 0'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-level"><xsl:with-param name="key" select="'raid1'"/><xsl:with-param name="value" select="'RAID 1'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-level"><xsl:with-param name="key" select="'raid5'"/><xsl:with-param name="value" select="'RAID 5'"/></xsl:call-template>
              </select>
            </p>
            <p>
              <label for="zb-cc-arrayname">Name</label>
              <xsl:text> </xsl:text>
              <input type="text" name="arrayname" id="zb-cc-arrayname" value="Default" maxlength="16"/>
            </p>
            <p>
              <label for="zb-cc-capacity">Capacity in MB, or Maximum</label>
              <xsl:text> </xsl:text>
              <input type="text" name="capacity" id="zb-cc-capacity" value="Maximum" required="required"/>
            </p>
            <p>
              <label for="zb-cc-block">Block size</label>
              <xsl:text> </xsl:text>
              <select name="{$zb-block-field}" id="zb-cc-block">
                <xsl:call-template name="zb-cc-block"><xsl:with-param name="code" select="5"/><xsl:with-param name="text" select="'16K'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-block"><xsl:with-param name="code" select="6"/><xsl:with-param name="text" select="'32K'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-block"><xsl:with-param name="code" select="7"/><xsl:with-param name="text" select="'64K'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-block"><xsl:with-param name="code" select="8"/><xsl:with-param name="text" select="'128K'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-block"><xsl:with-param name="code" select="9"/><xsl:with-param name="text" select="'256K'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-block"><xsl:with-param name="code" select="10"/><xsl:with-param name="text" select="'512K'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-block"><xsl:with-param name="code" select="11"/><xsl:with-param name="text" select="'1024K'"/></xsl:call-template>
                <xsl:call-template name="zb-cc-block"><xsl:with-param name="code" select="12"/><xsl:with-param name="text" select="'2048K'"/></xsl:call-template>
              </select>
            </p>
            <xsl:if test="$zb-offer-cache">
              <p>
                <label for="zb-cc-arraycache">Array cache policy</label>
                <xsl:text> </xsl:text>
                <select name="cache" id="zb-cc-arraycache">
                  <xsl:if test="driverCapV2 = '1'">
                    <option value="None">None</option>
                  </xsl:if>
                  <option value="Write Through">Write through</option>
                  <option value="Write Back" selected="selected">Write back</option>
                </select>
              </p>
            </xsl:if>
            <p>
              <label for="zb-cc-init">Initialisation</label>
              <xsl:text> </xsl:text>
              <select name="initmethod" id="zb-cc-init">
                <option value="Quick Init" selected="selected">Quick</option>
                <option value="Foreground">Foreground</option>
                <option value="Background">Background</option>
                <option value="Keep Old Data">Keep old data</option>
              </select>
            </p>
            <table class="zb-table">
              <thead>
                <tr><th scope="col">Member</th><th scope="col">Slot</th><th scope="col">Model</th><th scope="col">Free</th></tr>
              </thead>
              <tbody>
                <xsl:for-each select="nvl_raid/disks/disk">
                  <tr>
                    <td><input type="checkbox" name="check_{format-number(position(), '000')}" value="{@id}" id="zb-cc-member-{@id}"/></td>
                    <th scope="row"><label for="zb-cc-member-{@id}"><xsl:value-of select="location"/></label></th>
                    <td><xsl:value-of select="Rmodel"/></td>
                    <td class="zb-num"><xsl:value-of select="max_free"/></td>
                  </tr>
                </xsl:for-each>
              </tbody>
            </table>
          </fieldset>
          <fieldset>
            <legend>SSD cache</legend>
            <xsl:choose>
              <xsl:when test="not($ssds)">
                <p class="zb-empty">There is no free SSD: the array is created without a cache.</p>
              </xsl:when>
              <xsl:otherwise>
                <table class="zb-table">
                  <thead>
                    <tr><th scope="col">Cache disk</th><th scope="col">Slot</th><th scope="col">Model</th><th scope="col">Free</th></tr>
                  </thead>
                  <tbody>
                    <xsl:for-each select="$ssds">
                      <tr>
                        <td><input type="checkbox" name="cc_check_{format-number(position(), '000')}" value="{@id}" id="zb-cc-cache-{@id}"/></td>
                        <th scope="row"><label for="zb-cc-cache-{@id}"><xsl:value-of select="location"/></label></th>
                        <td><xsl:value-of select="Rmodel"/></td>
                        <td class="zb-num"><xsl:value-of select="max_free"/></td>
                      </tr>
                    </xsl:for-each>
                  </tbody>
                </table>
                <p>
                  <label for="zb-cc-policy">Cache policy</label>
                  <xsl:text> </xsl:text>
                  <select name="ssdcachepolicy" id="zb-cc-policy">
                    <option value="Accelerated" selected="selected">Accelerated (write through)</option>
                    <option value="Optimized">Optimized (write back)</option>
                  </select>
                </p>
                <p>
                  <label for="zb-cc-size">Cache capacity in MB, or Maximum</label>
                  <xsl:text> </xsl:text>
                  <input type="text" name="cc_capacity" id="zb-cc-size" value="Maximum" required="required"/>
                </p>
              </xsl:otherwise>
            </xsl:choose>
          </fieldset>
          <p>
            <button type="submit">Create array with cache</button>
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
