<?xml version="1.0" encoding="UTF-8"?>
<!--
  Recovery list (recman.xml, title "Array Management"): the recovery records of the controller
  whose member disks are all present (nvl_raid/recovers/recover). Each record can re-create its
  array (func=Recover with recover_id, after a question). The list downloads as a .rec file, is
  restored from an uploaded one (multipart post to recman.cgi with func=Backup, funname=rebackup
  and ControlId in the target) and is cleared after a question (func=Backup, funname=Clear).
  For the support team, the metadata sectors of chosen disks download as one .dump file (a GET of
  metadata.dump with one "dump_N" parameter per chosen disk, its value the disk's id).
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:variable name="zb-recman" select="concat('/', $zb-controller, '/recman.cgi')"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-form.zb-dump fieldset { border: 1px solid #cdd6e0; border-radius: 6px; padding: 8px 14px; margin: 0 0 10px; }
      .zb-form.zb-dump label { display: block; font-weight: normal; margin: 4px 0; }
      .zb-recover-failed { color: #b42318; font-weight: bold; }
    </style>
  </xsl:template>

  <!-- The heading names what the page is for (the document's title is the shared one). -->
  <xsl:template match="nvl_keepwell_page" mode="zb-heading">Array Recovery</xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:variable name="recovers" select="nvl_raid/recovers"/>
    <section aria-labelledby="zb-recover-heading">
      <h2 id="zb-recover-heading">Recoverable arrays</h2>
      <p class="zb-summary">
        <xsl:value-of select="concat($recovers/@validcount, ' of ', $recovers/@totalcount,
                                     ' recovery records have all their disks present.')"/>
        <xsl:variable name="with-failed" select="count($recovers/recover[disk/@failed = '1'])"/>
        <xsl:if test="$with-failed &gt; 0">
          <xsl:value-of select="concat(' Records that include a failed disk: ', $with-failed, '.')"/>
        </xsl:if>
      </p>
      <xsl:choose>
        <xsl:when test="$recovers/recover">
          <table class="zb-table zb-stack">
            <thead>
              <tr>
                <th scope="col">Array</th>
                <th scope="col">Level</th>
                <th scope="col">Size</th>
                <th scope="col">Created</th>
                <th scope="col">Disks</th>
                <th scope="col">Action</th>
              </tr>
            </thead>
            <tbody>
              <xsl:apply-templates select="$recovers/recover"/>
            </tbody>
          </table>
        </xsl:when>
        <xsl:otherwise>
          <p class="zb-none">No array can be recovered on this controller.</p>
        </xsl:otherwise>
      </xsl:choose>
    </section>
    <section aria-labelledby="zb-backup-heading">
      <h2 id="zb-backup-heading">Recovery list</h2>
      <p>
        <a href="{concat('/nvlrec_', $zb-controller, '.rec?userid=', $zb-session-id)}" download="">Download the recovery list</a>
      </p>
      <form method="post" enctype="multipart/form-data" class="zb-form"
            action="{concat($zb-recman, '?func=Backup&amp;funname=rebackup&amp;ControlId=', $zb-controller,
                            '&amp;userid=', $zb-session-id)}">
        <p>
          <label for="zb-restore-file">Restore from a file</label>
          <input type="file" name="recfile" id="zb-restore-file" accept=".rec,.bin" required="required"/>
          <button type="submit">Restore</button>
        </p>
      </form>
      <details class="zb-confirm">
        <summary>Clear the recovery list</summary>
        <form method="post" action="{$zb-recman}">
          <input type="hidden" name="func" value="Backup"/>
          <input type="hidden" name="funname" value="Clear"/>
          <input type="hidden" name="userid" value="{$zb-session-id}"/>
          <p class="zb-question">Clear every recovery record of this controller? Arrays whose metadata is lost can then no longer be recovered.</p>
          <button type="submit" class="zb-danger">Clear the recovery list</button>
        </form>
      </details>
    </section>
    <section aria-labelledby="zb-dump-heading">
      <h2 id="zb-dump-heading">Disk metadata for support</h2>
      <xsl:choose>
        <xsl:when test="nvl_raid/disks/disk">
          <form method="get" class="zb-form zb-dump" action="{concat('/', $zb-controller, '/metadata.dump')}">
            <input type="hidden" name="userid" value="{$zb-session-id}"/>
            <fieldset>
              <legend>Disks whose first and last sectors go into the file</legend>
              <xsl:for-each select="nvl_raid/disks/disk">
                <label>
                  <input type="checkbox" name="{concat('dump_', position() - 1)}" value="{@id}"/>
                  <xsl:value-of select="concat(' ', location, ' ', model, ' ', capacity)"/>
                </label>
              </xsl:for-each>
            </fieldset>
            <p><button type="submit">Download the metadata dump</button></p>
          </form>
        </xsl:when>
        <xsl:otherwise>
          <p class="zb-none">No disk is attached to this controller.</p>
        </xsl:otherwise>
      </xsl:choose>
    </section>
  </xsl:template>

  <!-- "2026/12/17 6:5:9" as "2026/12/17 06:05:09"; any other text unchanged. -->
  <xsl:template name="zb-padded-time">
    <xsl:param name="text"/>
    <xsl:variable name="date" select="substring-before($text, ' ')"/>
    <xsl:variable name="clock" select="substring-after($text, ' ')"/>
    <xsl:variable name="h" select="substring-before($clock, ':')"/>
    <xsl:variable name="m" select="substring-before(substring-after($clock, ':'), ':')"/>
    <xsl:variable name="s" select="substring-after(substring-after($clock, ':'), ':')"/>
    <xsl:variable name="y" select="substring-before($date, '/')"/>
    <xsl:variable name="mo" select="substring-before(substring-after($date, '/'), '/')"/>
    <xsl:variable name="d" select="substring-after(substring-after($date, '/'), '/')"/>
    <xsl:choose>
      <xsl:when test="string(number($h)) != 'NaN' and string(number($m)) != 'NaN' and string(number($s)) != 'NaN'
                      and string(number($y)) != 'NaN' and string(number($mo)) != 'NaN' and string(number($d)) != 'NaN'">
        <xsl:value-of select="concat($y, '/', format-number($mo, '00'), '/', format-number($d, '00'), ' ',
                                     format-number($h, '00'), ':', format-number($m, '00'), ':', format-number($s, '00'))"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="recover">
    <xsl:variable name="name" select="string(arrayname)"/>
    <tr>
      <th scope="row" class="zb-stack-head"><xsl:value-of select="$name"/></th>
      <td data-label="Level">
        <xsl:choose>
          <xsl:when test="string(arrtypename) != ''"><xsl:value-of select="arrtypename"/></xsl:when>
          <xsl:otherwise><xsl:value-of select="concat('Type ', arraytype)"/></xsl:otherwise>
        </xsl:choose>
      </td>
      <td class="zb-num" data-label="Size"><xsl:value-of select="capacity"/></td>
      <td data-label="Created">
        <xsl:call-template name="zb-padded-time">
          <xsl:with-param name="text" select="string(time)"/>
        </xsl:call-template>
      </td>
      <td data-label="Disks">
        <ul class="zb-plain">
          <xsl:for-each select="disk">
            <li>
              <xsl:if test="@failed = '1'"><xsl:attribute name="class">zb-recover-failed</xsl:attribute></xsl:if>
              <xsl:choose>
                <xsl:when test="normalize-space(@label) != ''"><xsl:value-of select="concat(@label, ' ', capacity)"/></xsl:when>
                <xsl:otherwise><xsl:value-of select="concat(location, ' ', model, ' ', capacity)"/></xsl:otherwise>
              </xsl:choose>
              <xsl:if test="@failed = '1'"> (Failed)</xsl:if>
            </li>
          </xsl:for-each>
        </ul>
      </td>
      <td data-label="Action">
        <details class="zb-confirm">
          <summary>Recover</summary>
          <form method="post" action="{$zb-recman}">
            <input type="hidden" name="func" value="Recover"/>
            <input type="hidden" name="recover_id" value="{@recover_id}"/>
            <input type="hidden" name="userid" value="{$zb-session-id}"/>
            <p class="zb-question">
              <xsl:value-of select="concat('Re-create array ', $name, ' over its ', ndisk,
                                           ' disks? Use this only when the array itself is lost.')"/>
            </p>
            <button type="submit" class="zb-danger"><xsl:value-of select="concat('Recover ', $name)"/></button>
          </form>
        </details>
      </td>
    </tr>
  </xsl:template>

</xsl:stylesheet>
