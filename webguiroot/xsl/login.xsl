<?xml version="1.0" encoding="UTF-8"?>
<!--
  Login page (login.xml, title "Login"): the login form, which posts func=Auth with the fields
  "user" and "pwd" to login.cgi, the messages of a failed or expired login, and the driver
  instances of this host (Drivers). The page carries no controller list and no navigation.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-heading">
    <xsl:text>Log in</xsl:text>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <!-- The password travels in the body of a POST, never in the address. -->
    <form class="zb-form zb-login" method="post" action="/login.cgi">
      <input type="hidden" name="func" value="Auth"/>
      <p>
        <label for="zb-user">User name</label>
        <input id="zb-user" name="user" type="text" maxlength="63" required="required"
               autocomplete="username" autocapitalize="none" spellcheck="false"
               autofocus="autofocus"/>
      </p>
      <p>
        <label for="zb-pwd">Password</label>
        <input id="zb-pwd" name="pwd" type="password" maxlength="63"
               autocomplete="current-password"/>
      </p>
      <p>
        <button type="submit">Log in</button>
      </p>
    </form>
    <xsl:if test="Drivers/DriverName">
      <h2>Controllers on this host</h2>
      <ul>
        <xsl:for-each select="Drivers/DriverName">
          <li><xsl:value-of select="."/></li>
        </xsl:for-each>
      </ul>
    </xsl:if>
  </xsl:template>

</xsl:stylesheet>
