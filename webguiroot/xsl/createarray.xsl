<?xml version="1.0" encoding="UTF-8"?>
<!--
  Create array (createarray.xml, title "Create Array"): the disks that may become members
  (nvl_raid/disks), the levels the driver offers (raidindex: -1 for a level not offered, else its
  number in the list) with their member limits (raidmeb), the cache policies of each level
  (cacheindex), the block-size code range (minblocksize, maxblocksize), and the optional features
  (isSupVarSecSize, DiskCachePolicy, IsSupportDVMode).

  The form is posted to arrman.cgi with func=CreateArray. Only offered levels, block sizes within
  the driver's range and the features it has are shown; the server checks every field again and
  answers a refusal with its reason on the array page.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <!-- The field that carries the block size (the first interface generation reads it from
       "cache") and whether the form offers a cache policy. -->
  <xsl:variable name="zb-block-field" select="'blocksize'"/>
  <xsl:variable name="zb-offer-cache" select="true()"/>
  <!-- Whether the form may offer a sector size (when the driver supports variable sizes). -->
  <xsl:variable name="zb-offer-sector" select="true()"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-create fieldset { border: 1px solid #cdd6e0; border-radius: 6px; margin: 10px 0; padding: 8px 14px; }
      .zb-create legend { font-weight: bold; color: #12345a; }
      .zb-create .zb-field { display: flex; flex-wrap: wrap; align-items: baseline; gap: 4px 12px; margin: 6px 0; }
      .zb-create .zb-field label { min-width: 170px; font-weight: bold; }
      .zb-create .zb-hint { color: #4a5868; font-size: 90%; }
      .zb-create input[type=text], .zb-create input[type=number], .zb-create select { min-width: 180px; }
    </style>
  </xsl:template>

  <!-- One level: offered when its index is not -1; the option text names its member limit. -->
  <xsl:template name="zb-level">
    <xsl:param name="key"/>
    <xsl:param name="value"/>
    <xsl:param name="text"/>
    <xsl:variable name="index" select="/nvl_keepwell_page/raidindex/*[local-name() = $key]"/>
    <xsl:if test="$index != '' and $index != '-1'">
      <option value="{$value}">
        <xsl:if test="$value = 'RAID 5'">
          <xsl:attribute name="selected">selected</xsl:attribute>
        </xsl:if>
        <xsl:value-of select="$text"/>
        <xsl:text> (up to </xsl:text>
        <xsl:value-of select="/nvl_keepwell_page/raidmeb/*[local-name() = $key]"/>
        <xsl:text> disks)</xsl:text>
      </option>
    </xsl:if>
  </xsl:template>

  <!-- One block size, offered within the driver's code range (default 64K). -->
  <xsl:template name="zb-block">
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

  <!-- The adapter the array is made on, when the page names it. -->
  <xsl:template name="zb-adapter-line">
    <xsl:if test="normalize-space(/nvl_keepwell_page/host_adtmod) != ''">
      <p class="zb-hint">
        <xsl:text>Adapter: </xsl:text>
        <xsl:value-of select="/nvl_keepwell_page/host_adtmod"/>
      </p>
    </xsl:if>
  </xsl:template>

  <!-- The RAID level choice: the offered levels with their member limits. -->
  <xsl:template name="zb-level-field">
    <div class="zb-field">
      <label for="zb-arraytype">RAID level</label>
      <select name="arraytype" id="zb-arraytype">
        <xsl:call-template name="zb-level"><xsl:with-param name="key" select="'raidjb'"/><xsl:with-param name="value" select="'JBOD(Volume)'"/><xsl:with-param name="text" select="'JBOD (volume)'"/></xsl:call-template>
        <xsl:call-template name="zb-level"><xsl:with-param name="key" select="'raid0'"/><xsl:with-param name="value" select="'RAID 0'"/><xsl:with-param name="text" select="'RAID 0'"/></xsl:call-template>
        <xsl:call-template name="zb-level"><xsl:with-param name="key" select="'raid1'"/><xsl:with-param name="value" select="'RAID 1'"/><xsl:with-param name="text" select="'RAID 1'"/></xsl:call-template>
        <xsl:call-template name="zb-level"><xsl:with-param name="key" select="'raid3'"/><xsl:with-param name="value" select="'RAID 3'"/><xsl:with-param name="text" select="'RAID 3'"/></xsl:call-template>
        <xsl:call-template name="zb-level"><xsl:with-param name="key" select="'raid5'"/><xsl:with-param name="value" select="'RAID 5'"/><xsl:with-param name="text" select="'RAID 5'"/></xsl:call-template>
        <xsl:call-template name="zb-level"><xsl:with-param name="key" select="'raid10'"/><xsl:with-param name="value" select="'RAID 1/0'"/><xsl:with-param name="text" select="'RAID 1/0'"/></xsl:call-template>
        <xsl:call-template name="zb-level"><xsl:with-param name="key" select="'raid50'"/><xsl:with-param name="value" select="'RAID 5/0'"/><xsl:with-param name="text" select="'RAID 5/0'"/></xsl:call-template>
        <xsl:call-template name="zb-level"><xsl:with-param name="key" select="'raid6'"/><xsl:with-param name="value" select="'RAID 6'"/><xsl:with-param name="text" select="'RAID 6'"/></xsl:call-template>
      </select>
    </div>
  </xsl:template>

  <!-- The disks per RAID 5 group, when RAID 5/0 is offered. -->
  <xsl:template name="zb-group-field">
    <xsl:if test="raidindex/raid50 != '-1'">
      <div class="zb-field">
        <label for="zb-r5mem">Disks per RAID 5 group</label>
        <input type="number" name="R5mem" id="zb-r5mem" min="2" max="15" value="3"/>
        <span class="zb-hint">RAID 5/0 only: the disks are split into groups of this size, at least two groups.</span>
      </div>
    </xsl:if>
  </xsl:template>

  <!-- The cache policy of the array. When a driver that reports the policies per level
       (driverCapV2) refuses one for an offered level, the policies of each offered level are
       listed beside the choice. -->
  <xsl:template name="zb-cache-field">
    <xsl:variable name="restricted">
      <xsl:for-each select="raidindex/*[. != '-1']">
        <xsl:variable name="key" select="local-name()"/>
        <xsl:if test="/nvl_keepwell_page/cacheindex/*[local-name() = $key]/*[. = '0']">x</xsl:if>
      </xsl:for-each>
    </xsl:variable>
    <div class="zb-field">
      <label for="zb-cache">Cache policy</label>
      <select name="cache" id="zb-cache">
        <xsl:if test="driverCapV2 = '1'">
          <option value="None">None</option>
        </xsl:if>
        <option value="Write Through">Write through</option>
        <option value="Write Back" selected="selected">Write back</option>
      </select>
      <xsl:if test="driverCapV2 = '1' and $restricted != ''">
        <span class="zb-hint">
          <xsl:text>Allowed: </xsl:text>
          <xsl:for-each select="raidindex/*[. != '-1']">
            <xsl:variable name="key" select="local-name()"/>
            <xsl:if test="position() &gt; 1">
              <xsl:text>; </xsl:text>
            </xsl:if>
            <xsl:call-template name="zb-level-name">
              <xsl:with-param name="key" select="$key"/>
            </xsl:call-template>
            <xsl:text>: </xsl:text>
            <xsl:for-each select="/nvl_keepwell_page/cacheindex/*[local-name() = $key]/*[. = '1']">
              <xsl:if test="position() &gt; 1">
                <xsl:text>, </xsl:text>
              </xsl:if>
              <xsl:choose>
                <xsl:when test="local-name() = 'none'">none</xsl:when>
                <xsl:when test="local-name() = 'through'">write through</xsl:when>
                <xsl:otherwise>write back</xsl:otherwise>
              </xsl:choose>
            </xsl:for-each>
          </xsl:for-each>
        </span>
      </xsl:if>
    </div>
  </xsl:template>

  <!-- The display name of a level element (raidjb, raid0, ... raid6). -->
  <xsl:template name="zb-level-name">
    <xsl:param name="key"/>
    <xsl:choose>
      <xsl:when test="$key = 'raidjb'">JBOD</xsl:when>
      <xsl:when test="$key = 'raid10'">RAID 1/0</xsl:when>
      <xsl:when test="$key = 'raid50'">RAID 5/0</xsl:when>
      <xsl:otherwise><xsl:value-of select="concat('RAID ', substring-after($key, 'raid'))"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The candidate disks, each with a box that makes it a member (in list order). -->
  <xsl:template name="zb-member-fieldset">
    <fieldset>
      <legend>Member disks</legend>
      <table class="zb-table">
        <thead>
          <tr>
            <th scope="col">Use</th>
            <th scope="col">Slot</th>
            <th scope="col">Model</th>
            <th scope="col">Serial number</th>
            <th scope="col">Free</th>
            <th scope="col">State</th>
          </tr>
        </thead>
        <tbody>
          <xsl:for-each select="nvl_raid/disks/disk">
            <tr>
              <td>
                <input type="checkbox" name="check_{position() - 1}" value="{@id}" id="zb-member-{@id}"/>
              </td>
              <th scope="row"><label for="zb-member-{@id}"><xsl:value-of select="location"/></label></th>
              <td><xsl:value-of select="Rmodel"/></td>
              <td><xsl:value-of select="SerialNum"/></td>
              <td class="zb-num"><xsl:value-of select="max_free"/></td>
              <td><xsl:value-of select="flags/@des"/></td>
            </tr>
          </xsl:for-each>
        </tbody>
      </table>
      <p class="zb-hint">The disks join the array in the order of this list. What they hold is overwritten.</p>
    </fieldset>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:variable name="page" select="."/>
    <xsl:variable name="any-level" select="count(raidindex/*[. != '-1']) &gt; 0"/>
    <xsl:call-template name="zb-adapter-line"/>
    <xsl:choose>
      <xsl:when test="not(nvl_raid/disks/disk) or not($any-level)">
        <p>No array can be created now: there is no free disk for any level the controller offers.</p>
        <p>
          <a>
            <xsl:attribute name="href">
              <xsl:call-template name="zb-page-href">
                <xsl:with-param name="page" select="'arrman.cgi'"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:text>Back to the arrays</xsl:text>
          </a>
        </p>
      </xsl:when>
      <xsl:otherwise>
        <p class="zb-hint">
          <xsl:text>Only the level and the disks to choose? </xsl:text>
          <a>
            <xsl:attribute name="href">
              <xsl:call-template name="zb-page-href">
                <xsl:with-param name="page" select="'arrman.cgi'"/>
                <xsl:with-param name="query" select="'func=ShowCreate&amp;quick=1'"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:text>Quick setup</xsl:text>
          </a>
        </p>
        <form method="post" action="{concat('/', $zb-controller, '/arrman.cgi')}" class="zb-form zb-create">
          <input type="hidden" name="func" value="CreateArray"/>
          <input type="hidden" name="userid" value="{$zb-session-id}"/>
          <fieldset>
            <legend>Array</legend>
            <xsl:call-template name="zb-level-field"/>
            <xsl:call-template name="zb-group-field"/>
            <div class="zb-field">
              <label for="zb-arrayname">Name</label>
              <input type="text" name="arrayname" id="zb-arrayname" value="Default" maxlength="16"/>
              <span class="zb-hint">"Default" picks a free name; letters, digits, '_' and '-'.</span>
            </div>
            <div class="zb-field">
              <label for="zb-capacity">Capacity (MB)</label>
              <input type="text" name="capacity" id="zb-capacity" value="Maximum" required="required"/>
              <span class="zb-hint">"Maximum" or a whole number of MB (1 MB = 1,000,000 bytes).</span>
            </div>
          </fieldset>
          <fieldset>
            <legend>Options</legend>
            <div class="zb-field">
              <label for="zb-blocksize">Block size</label>
              <select name="{$zb-block-field}" id="zb-blocksize">
                <xsl:call-template name="zb-block"><xsl:with-param name="code" select="5"/><xsl:with-param name="text" select="'16K'"/></xsl:call-template>
                <xsl:call-template name="zb-block"><xsl:with-param name="code" select="6"/><xsl:with-param name="text" select="'32K'"/></xsl:call-template>
                <xsl:call-template name="zb-block"><xsl:with-param name="code" select="7"/><xsl:with-param name="text" select="'64K'"/></xsl:call-template>
                <xsl:call-template name="zb-block"><xsl:with-param name="code" select="8"/><xsl:with-param name="text" select="'128K'"/></xsl:call-template>
                <xsl:call-template name="zb-block"><xsl:with-param name="code" select="9"/><xsl:with-param name="text" select="'256K'"/></xsl:call-template>
                <xsl:call-template name="zb-block"><xsl:with-param name="code" select="10"/><xsl:with-param name="text" select="'512K'"/></xsl:call-template>
                <xsl:call-template name="zb-block"><xsl:with-param name="code" select="11"/><xsl:with-param name="text" select="'1024K'"/></xsl:call-template>
                <xsl:call-template name="zb-block"><xsl:with-param name="code" select="12"/><xsl:with-param name="text" select="'2048K'"/></xsl:call-template>
              </select>
            </div>
            <xsl:if test="$zb-offer-sector and isSupVarSecSize = '1'">
              <div class="zb-field">
                <label for="zb-sector">Sector size</label>
                <select name="sectorsizeshift" id="zb-sector">
                  <option value="512B" selected="selected">512 bytes</option>
                  <option value="1k">1 KB</option>
                  <option value="2k">2 KB</option>
                  <option value="4k">4 KB</option>
                </select>
              </div>
            </xsl:if>
            <xsl:if test="$zb-offer-cache">
              <xsl:call-template name="zb-cache-field"/>
            </xsl:if>
            <div class="zb-field">
              <label for="zb-init">Initialisation</label>
              <select name="initmethod" id="zb-init">
                <option value="Quick Init" selected="selected">Quick</option>
                <option value="Foreground">Foreground</option>
                <option value="Background">Background</option>
                <option value="Keep Old Data">Keep old data</option>
              </select>
            </div>
            <xsl:if test="DiskCachePolicy = '1'">
              <div class="zb-field">
                <label for="zb-diskcache">Disk write cache</label>
                <select name="disk_cache" id="zb-diskcache">
                  <option value="Unchange" selected="selected">Leave as it is</option>
                  <option value="Enable">Enable</option>
                  <option value="Disable">Disable</option>
                </select>
              </div>
            </xsl:if>
            <xsl:if test="IsSupportDVMode">
              <div class="zb-field">
                <label for="zb-dvmode">DV mode</label>
                <select name="dvmode" id="zb-dvmode">
                  <option value="0" selected="selected">Off</option>
                  <option value="1">On</option>
                </select>
                <label for="zb-margin">Margin</label>
                <select name="margin" id="zb-margin">
                  <option value="5">5</option>
                  <option value="10">10</option>
                  <option value="15" selected="selected">15</option>
                  <option value="20">20</option>
                  <option value="25">25</option>
                </select>
                <span class="zb-hint">RAID 0, 5 and 6 of 4 or more disks.</span>
              </div>
            </xsl:if>
          </fieldset>
          <xsl:call-template name="zb-member-fieldset"/>
          <p>
            <button type="submit">Create array</button>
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
