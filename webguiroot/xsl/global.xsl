<?xml version="1.0" encoding="UTF-8"?>
<!--
  Global view (global.xml, title "Global View"): a summary of the selected controller from
  nvl_raid/Properties: its identity and version, the counts of arrays, drives and running tasks,
  the capacities with the used share, and for the ZephonSpace line one group of PCI and link
  data per enclosure (each group starts with pci_bus).
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:call-template name="zb-health-line"/>
    <xsl:apply-templates select="nvl_raid/Properties"/>
  </xsl:template>

  <xsl:template match="Properties">
    <xsl:variable name="page" select="/nvl_keepwell_page"/>
    <xsl:variable name="model" select="host_adtmod[not(preceding-sibling::pci_bus)]"/>

    <xsl:if test="Passprompt = '1'">
      <p class="zb-hint" role="status" data-zb-keep="passprompt">
        <xsl:text>The management user still has its initial password. </xsl:text>
        <a>
          <xsl:attribute name="href">
            <xsl:call-template name="zb-page-href">
              <xsl:with-param name="page" select="'setting.cgi'"/>
              <xsl:with-param name="query" select="'func=ShowSecurity'"/>
            </xsl:call-template>
          </xsl:attribute>
          <xsl:text>Change the password</xsl:text>
        </a>
      </p>
    </xsl:if>

    <section aria-labelledby="zb-controller-heading">
      <h2 id="zb-controller-heading">Controller</h2>
      <dl class="zb-facts">
        <xsl:if test="normalize-space($model) != ''">
          <dt>Model</dt>
          <dd class="zb-model"><xsl:value-of select="$model"/></dd>
        </xsl:if>
        <xsl:for-each select="FirmwareVersion | EFIVersion | BIOSVersion">
          <dt>
            <xsl:choose>
              <xsl:when test="self::FirmwareVersion">Firmware version</xsl:when>
              <xsl:when test="self::EFIVersion">EFI version</xsl:when>
              <xsl:otherwise>BIOS version</xsl:otherwise>
            </xsl:choose>
          </dt>
          <dd class="zb-version">
            <xsl:choose>
              <xsl:when test="normalize-space(.) != ''"><xsl:value-of select="."/></xsl:when>
              <xsl:otherwise>none installed</xsl:otherwise>
            </xsl:choose>
          </dd>
        </xsl:for-each>
        <xsl:if test="$page/Driver_Version != ''">
          <dt>Driver version</dt>
          <dd><xsl:value-of select="$page/Driver_Version"/></dd>
        </xsl:if>
        <xsl:if test="enclousure">
          <dt>Enclosures</dt>
          <dd><xsl:value-of select="enclousure"/></dd>
        </xsl:if>
      </dl>
    </section>

    <section aria-labelledby="zb-devices-heading">
      <h2 id="zb-devices-heading">Devices</h2>
      <table class="zb-table">
        <tbody>
          <xsl:call-template name="zb-count-row">
            <xsl:with-param name="label" select="'Arrays'"/>
            <xsl:with-param name="value" select="Raidcount"/>
          </xsl:call-template>
          <xsl:call-template name="zb-count-row">
            <xsl:with-param name="label" select="'Logical drives'"/>
            <xsl:with-param name="value" select="LogicalDriver"/>
          </xsl:call-template>
          <xsl:call-template name="zb-count-row">
            <xsl:with-param name="label" select="'Physical disks'"/>
            <xsl:with-param name="value" select="PhysicalDriver"/>
          </xsl:call-template>
          <xsl:call-template name="zb-count-row">
            <xsl:with-param name="label" select="'Legacy disks'"/>
            <xsl:with-param name="value" select="Legacycount"/>
          </xsl:call-template>
          <xsl:if test="$page/IsSupportSRC = '1' or (SRCcount != '' and SRCcount != '0')">
            <xsl:call-template name="zb-count-row">
              <xsl:with-param name="label" select="'SSD caches'"/>
              <xsl:with-param name="value" select="SRCcount"/>
            </xsl:call-template>
          </xsl:if>
          <xsl:call-template name="zb-count-row">
            <xsl:with-param name="label" select="'Running tasks'"/>
            <xsl:with-param name="value" select="taskcount"/>
          </xsl:call-template>
        </tbody>
      </table>
    </section>

    <section aria-labelledby="zb-capacity-heading">
      <h2 id="zb-capacity-heading">Capacity</h2>
      <dl class="zb-facts">
        <dt>Total</dt>
        <dd class="zb-total"><xsl:value-of select="Total"/></dd>
        <dt>Configured</dt>
        <dd class="zb-configured"><xsl:value-of select="Configured"/></dd>
        <dt>Free</dt>
        <dd class="zb-free"><xsl:value-of select="Free"/></dd>
        <dt id="zb-used-label">Used</dt>
        <dd>
          <xsl:apply-templates select="Freepercent"/>
        </dd>
      </dl>
    </section>

    <xsl:if test="pci_bus">
      <section aria-labelledby="zb-enclosures-heading">
        <h2 id="zb-enclosures-heading">Enclosures</h2>
        <table class="zb-table">
          <thead>
            <tr>
              <th scope="col">Enclosure</th>
              <th scope="col">Model</th>
              <th scope="col">Serial number</th>
              <th scope="col">PCI bus:device.function</th>
              <th scope="col">Link width (current / max)</th>
              <th scope="col">Link speed (current / max)</th>
            </tr>
          </thead>
          <tbody>
            <xsl:for-each select="pci_bus">
              <xsl:variable name="id" select="generate-id()"/>
              <xsl:variable name="group"
                  select=". | following-sibling::*[generate-id(preceding-sibling::pci_bus[1]) = $id]"/>
              <tr>
                <th scope="row"><xsl:value-of select="position()"/></th>
                <td><xsl:value-of select="$group[self::host_adtmod]"/></td>
                <td><xsl:value-of select="$group[self::sn]"/></td>
                <td>
                  <xsl:value-of select="concat(., ':', $group[self::pci_device], '.',
                                               $group[self::pci_function])"/>
                </td>
                <td>
                  <xsl:value-of select="concat('x', $group[self::curwd], ' / x', $group[self::maxwd])"/>
                </td>
                <td>
                  <xsl:value-of select="concat('Gen ', $group[self::cursp], ' / Gen ', $group[self::maxsp])"/>
                </td>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
      </section>
    </xsl:if>
  </xsl:template>

  <!-- The used share: a gauge and its value in words ("rp" has one decimal; without it the
       whole percentage is shown). -->
  <xsl:template match="Freepercent">
    <xsl:variable name="share">
      <xsl:choose>
        <xsl:when test="@rp and string(number(@rp)) != 'NaN'">
          <xsl:value-of select="format-number(number(@rp), '0.0')"/>
        </xsl:when>
        <xsl:when test="string(number(.)) != 'NaN'">
          <xsl:value-of select="number(.)"/>
        </xsl:when>
        <xsl:otherwise>0</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <meter class="zb-used" min="0" max="100" low="80" high="95" optimum="0"
           value="{$share}" aria-labelledby="zb-used-label">
      <xsl:value-of select="concat($share, ' %')"/>
    </meter>
    <xsl:text> </xsl:text>
    <span class="zb-used-text"><xsl:value-of select="concat($share, ' % used')"/></span>
  </xsl:template>

  <xsl:template name="zb-count-row">
    <xsl:param name="label"/>
    <xsl:param name="value"/>
    <tr>
      <th scope="row"><xsl:value-of select="$label"/></th>
      <td class="zb-num">
        <xsl:choose>
          <xsl:when test="normalize-space($value) != ''"><xsl:value-of select="$value"/></xsl:when>
          <xsl:otherwise>0</xsl:otherwise>
        </xsl:choose>
      </td>
    </tr>
  </xsl:template>

</xsl:stylesheet>
