<?xml version="1.0" encoding="UTF-8"?>
<!--
  Initialize Devices (initdisks.xml): the enabled disks that need initialisation before they can
  join an array (nvl_raid/disks). The ticked disks are posted to devman.cgi with func=InitDisks, one
  field "check_<id>" each; the button sits inside a question that must be opened first (a details
  element, no script), because initialising erases the disks.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <form method="post" action="{concat('/', $zb-controller, '/devman.cgi')}" class="zb-form">
      <input type="hidden" name="func" value="InitDisks"/>
      <input type="hidden" name="userid" value="{$zb-session-id}"/>
      <section aria-labelledby="zb-init-heading">
        <h2 id="zb-init-heading">Disks that need initialising</h2>
        <table class="zb-table">
          <thead>
            <tr>
              <th scope="col">Initialise</th>
              <th scope="col">Slot</th>
              <th scope="col">Model</th>
              <th scope="col">Serial number</th>
              <th scope="col">Size</th>
            </tr>
          </thead>
          <tbody>
            <xsl:for-each select="nvl_raid/disks/disk">
              <tr>
                <td><input type="checkbox" name="check_{@id}" value="on" id="zb-init-{@id}"/></td>
                <th scope="row"><label for="zb-init-{@id}"><xsl:value-of select="location"/></label></th>
                <td><xsl:value-of select="model"/></td>
                <td><xsl:value-of select="SerialNum"/></td>
                <td class="zb-num"><xsl:value-of select="capacity"/></td>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
      </section>
      <details class="zb-confirm">
        <summary>Initialize</summary>
        <p class="zb-question">Initialising erases everything on the selected disks. Go on?</p>
        <button type="submit" class="zb-danger">Initialize the selected disks</button>
      </details>
    </form>
  </xsl:template>

</xsl:stylesheet>
