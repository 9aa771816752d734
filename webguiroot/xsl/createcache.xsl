<?xml version="1.0" encoding="UTF-8"?>
<!--
  SSD cache of an array (createcache.xml, title "Array OCE/ORLM"): the array (nvl_raid/Array with
  its id, name, type and capacity) and the SSDs that can serve as its cache (nvl_raid/disks). The
  form posts to arrman.cgi with func=CreateCache, sourceid, one check_<n> per chosen SSD, the cache
  policy (cache) and the capacity ("Maximum" or a number of MB).
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <!-- The heading names what the page is for (the document's title is the shared one). -->
  <xsl:template match="nvl_keepwell_page" mode="zb-heading">SSD Cache</xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:variable name="array" select="nvl_raid/Array"/>
    <p>
      <xsl:text>Choose the SSDs that cache array </xsl:text>
      <strong class="zb-source"><xsl:value-of select="$array/name"/></strong>
      <xsl:text> (</xsl:text>
      <xsl:value-of select="$array/type"/>
      <xsl:text>, </xsl:text>
      <xsl:value-of select="$array/capacity"/>
      <xsl:text>). The space the cache takes on them is no longer free for arrays.</xsl:text>
    </p>
    <xsl:choose>
      <xsl:when test="not(nvl_raid/disks/disk)">
        <p class="zb-empty">There is no SSD that can serve as a cache of this array.</p>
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
        <form method="post" action="{concat('/', $zb-controller, '/arrman.cgi')}" class="zb-form">
          <input type="hidden" name="func" value="CreateCache"/>
          <input type="hidden" name="sourceid" value="{$array/@id}"/>
          <input type="hidden" name="userid" value="{$zb-session-id}"/>
          <table class="zb-table">
            <thead>
              <tr>
                <th scope="col">Choose</th>
                <th scope="col">Slot</th>
                <th scope="col">Model</th>
                <th scope="col">Serial number</th>
                <th scope="col">Size</th>
                <th scope="col">Free</th>
              </tr>
            </thead>
            <tbody>
              <xsl:for-each select="nvl_raid/disks/disk">
                <tr>
                  <td>
                    <input type="checkbox" name="check_{format-number(position(), '000')}" value="{@id}"
                           id="zb-cache-{@id}"/>
                  </td>
                  <th scope="row"><label for="zb-cache-{@id}"><xsl:value-of select="location"/></label></th>
                  <td><xsl:value-of select="model"/></td>
                  <td><xsl:value-of select="SerialNum"/></td>
                  <td class="zb-num"><xsl:value-of select="capacity"/></td>
                  <td class="zb-num"><xsl:value-of select="total_free"/></td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
          <p>
            <label for="zb-cache-policy">Cache policy</label>
            <xsl:text> </xsl:text>
            <select id="zb-cache-policy" name="cache">
              <option value="Accelerated" selected="selected">Accelerated (write through)</option>
              <option value="Optimized">Optimized (write back)</option>
            </select>
          </p>
          <p>
            <label for="zb-cache-capacity">Capacity in MB, or Maximum</label>
            <xsl:text> </xsl:text>
            <input type="text" id="zb-cache-capacity" name="capacity" value="Maximum" required="required"
                   pattern="\s*(Maximum|[0-9]+)\s*"/>
          </p>
          <p>
            <button type="submit">Attach the cache</button>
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
