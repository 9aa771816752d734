<?xml version="1.0" encoding="UTF-8"?>
<!--
  Event Management (event.xml, title "Event Management"): the events of the log, thirty a page,
  newest first (events/event with type, time and des), links to the newer and older pages
  (NextPageNum), and the form that clears the log after a question. Errors and warnings stand out by
  colour and by their written kind. Texts are inserted as text.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <!-- The page poll draws the answer of an action again from this page. -->
  <xsl:template match="nvl_keepwell_page" mode="zb-refresh-page">event.cgi</xsl:template>

  <xsl:variable name="zb-event-action" select="concat('/', $zb-controller, '/event.cgi')"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-ev-E th, .zb-ev-E td { background: #fdecea; }
      .zb-ev-W th, .zb-ev-W td { background: #fff6e0; }
      .zb-ev-kind { font-weight: 600; white-space: nowrap; }
      .zb-ev-disks { font-weight: 600; }
      .zb-ev-E .zb-ev-kind { color: #b42318; }
      .zb-ev-W .zb-ev-kind { color: #8a5a00; }
      .zb-ev-time { white-space: nowrap; font-variant-numeric: tabular-nums; }
      .zb-ev-des { overflow-wrap: anywhere; }
      .zb-ev-pages { display: flex; gap: 14px; align-items: center; margin: 12px 0; flex-wrap: wrap; }
      details.zb-confirm summary { cursor: pointer; color: #b42318; }
      button.zb-danger { background: #b42318; color: #fff; border-color: #b42318; }
    </style>
  </xsl:template>

  <xsl:template name="zb-event-kind">
    <xsl:param name="type"/>
    <xsl:choose>
      <xsl:when test="$type = 'E'">Error</xsl:when>
      <xsl:when test="$type = 'W'">Warning</xsl:when>
      <xsl:when test="$type = 'I'">Information</xsl:when>
      <xsl:otherwise><xsl:value-of select="$type"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="zb-event-page-link">
    <xsl:param name="page"/>
    <xsl:param name="label"/>
    <a class="zb-button">
      <xsl:attribute name="href">
        <xsl:call-template name="zb-page-href">
          <xsl:with-param name="page" select="'event.cgi'"/>
          <xsl:with-param name="query" select="concat('NextPageNum=', $page)"/>
        </xsl:call-template>
      </xsl:attribute>
      <xsl:value-of select="$label"/>
    </a>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:variable name="page" select="number(concat('0', events/@page))"/>
    <section aria-labelledby="zb-ev-heading">
      <h2 id="zb-ev-heading">
        <xsl:text>Event log</xsl:text>
        <xsl:if test="events/@page">
          <xsl:value-of select="concat(', page ', $page + 1)"/>
        </xsl:if>
      </h2>
      <xsl:choose>
        <xsl:when test="events/event">
          <table class="zb-table zb-ev-table zb-stack">
            <thead>
              <tr><th scope="col">Kind</th><th scope="col">Time</th><th scope="col">Description</th></tr>
            </thead>
            <tbody>
              <xsl:for-each select="events/event">
                <tr class="zb-ev-{type}">
                  <th scope="row" class="zb-ev-kind zb-stack-head">
                    <xsl:call-template name="zb-event-kind">
                      <xsl:with-param name="type" select="type"/>
                    </xsl:call-template>
                  </th>
                  <td class="zb-ev-time" data-label="Time"><xsl:value-of select="time"/></td>
                  <td class="zb-ev-des">
                    <xsl:value-of select="des"/>
                    <xsl:if test="normalize-space(@disks) != ''">
                      <span class="zb-ev-disks"><xsl:value-of select="concat(' (', @disks, ')')"/></span>
                    </xsl:if>
                  </td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
        </xsl:when>
        <xsl:otherwise><p>No events.</p></xsl:otherwise>
      </xsl:choose>
      <xsl:if test="events/@page">
        <nav class="zb-ev-pages" aria-label="Event pages">
          <xsl:if test="$page &gt; 0">
            <xsl:call-template name="zb-event-page-link">
              <xsl:with-param name="page" select="$page - 1"/>
              <xsl:with-param name="label" select="'Newer events'"/>
            </xsl:call-template>
          </xsl:if>
          <xsl:if test="not(events/@tail = '1')">
            <xsl:call-template name="zb-event-page-link">
              <xsl:with-param name="page" select="$page + 1"/>
              <xsl:with-param name="label" select="'Older events'"/>
            </xsl:call-template>
          </xsl:if>
        </nav>
      </xsl:if>
    </section>
    <section aria-labelledby="zb-ev-clear-heading">
      <h2 id="zb-ev-clear-heading">Clear the log</h2>
      <details class="zb-confirm">
        <summary>Clear the event log</summary>
        <form method="post" action="{$zb-event-action}">
          <input type="hidden" name="func" value="ClearEvent"/>
          <input type="hidden" name="userid" value="{$zb-session-id}"/>
          <p class="zb-question">Delete every event of the log? This cannot be undone.</p>
          <button type="submit" class="zb-danger">Clear the log</button>
        </form>
      </details>
    </section>
  </xsl:template>

</xsl:stylesheet>
