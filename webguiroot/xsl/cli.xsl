<?xml version="1.0" encoding="UTF-8"?>
<!--
  CLI Management (cli.xml, title "CLI Management"): a form that sends one command line to cli.cgi
  (func "Sendcmd", field "cmd") and the answer of the last command (nvl_cli/res) shown as plain
  text, plus the Rescan and beeper-mute buttons. The command reply is the same document with res
  filled in; its text is inserted as text, so markup in an answer is shown, never interpreted.
  Every form posts to cli.cgi of the page's controller and carries the session ("userid").
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-cli-output { background: #10202f; color: #e8eef5; padding: 12px 14px; border-radius: 4px;
                       font: 13px/1.4 monospace; white-space: pre; overflow-x: auto;
                       max-width: 100%; min-height: 2em; }
      form.zb-cli-form input[type=text] { width: 520px; max-width: 100%; font-family: monospace; }
      .zb-cli-actions { display: flex; gap: 10px; flex-wrap: wrap; margin-top: 18px; }
      .zb-cli-actions form { margin: 0; }
    </style>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <xsl:variable name="action" select="concat('/', $zb-controller, '/cli.cgi')"/>
    <section aria-labelledby="zb-cli-heading">
      <h2 id="zb-cli-heading">Command</h2>
      <form class="zb-form zb-cli-form" method="post" action="{$action}">
        <input type="hidden" name="func" value="Sendcmd"/>
        <input type="hidden" name="userid" value="{$zb-session-id}"/>
        <p>
          <label for="zb-cli-cmd">Command line</label>
          <input type="text" id="zb-cli-cmd" name="cmd" autocomplete="off" spellcheck="false"
                 autofocus="autofocus" placeholder="help"/>
          <xsl:text> </xsl:text>
          <button type="submit">Run</button>
        </p>
      </form>
    </section>
    <xsl:if test="nvl_cli/res">
      <section aria-labelledby="zb-cli-answer-heading">
        <h2 id="zb-cli-answer-heading">Answer</h2>
        <pre class="zb-cli-output" role="status"><xsl:value-of select="nvl_cli/res"/></pre>
      </section>
    </xsl:if>
    <div class="zb-cli-actions">
      <form method="post" action="{$action}">
        <input type="hidden" name="func" value="Rescan"/>
        <input type="hidden" name="userid" value="{$zb-session-id}"/>
        <button type="submit">Rescan</button>
      </form>
      <form method="post" action="{$action}">
        <input type="hidden" name="func" value="BeeperMute"/>
        <input type="hidden" name="userid" value="{$zb-session-id}"/>
        <button type="submit">Mute controller alarm</button>
      </form>
    </div>
  </xsl:template>

</xsl:stylesheet>
