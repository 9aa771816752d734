<?xml version="1.0" encoding="UTF-8"?>
<!--
  Quick array setup (createarray.xml asked with "quick", title "Create Array"): the same page
  document as createarray.xsl, shown as a short form. The administrator picks the RAID level (only
  the levels the driver offers for the free disks, with their member limits), the group size of a
  RAID 5/0, the cache policy and the member disks; the array takes a free default name, the
  largest capacity and the driver's usual block size and initialisation. A link leads to the full
  form for anything else.

  The form is posted to arrman.cgi with func=CreateArray; the server checks every field and answers
  a refusal with its reason on the array page.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>
  <!-- The level options, the page style and the form switches of the full form. -->
  <xsl:import href="createarray.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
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
          <xsl:text>Quick setup: choose the level and the disks. The array gets a free name, the largest capacity and the usual block size and initialisation. </xsl:text>
          <a>
            <xsl:attribute name="href">
              <xsl:call-template name="zb-page-href">
                <xsl:with-param name="page" select="'arrman.cgi'"/>
                <xsl:with-param name="query" select="'func=ShowCreate'"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:text>All options</xsl:text>
          </a>
        </p>
        <form method="post" action="{concat('/', $zb-controller, '/arrman.cgi')}" class="zb-form zb-create">
          <input type="hidden" name="func" value="CreateArray"/>
          <input type="hidden" name="userid" value="{$zb-session-id}"/>
          <input type="hidden" name="arrayname" value="Default"/>
          <input type="hidden" name="capacity" value="Maximum"/>
          <fieldset>
            <legend>Array</legend>
            <xsl:call-template name="zb-level-field"/>
            <xsl:call-template name="zb-group-field"/>
            <xsl:if test="$zb-offer-cache">
              <xsl:call-template name="zb-cache-field"/>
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
