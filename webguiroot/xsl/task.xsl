<?xml version="1.0" encoding="UTF-8"?>
<!--
  Task Management (task.xml, title "Task Management"): the scheduled tasks (tasks/task with name,
  description, create and last_modify; the id attribute names the task), deletable after a
  question, and four forms that add tasks: verify an array (once or recurring), rebuild an array
  (once), check disks for bad sectors (one task per selected disk) and check the health of all
  disks. Every form posts to task.cgi of the page's controller with the session; the date fields
  start at the server's date (server_time).
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:import href="frame.xsl"/>

  <xsl:variable name="zb-task-action" select="concat('/', $zb-controller, '/task.cgi')"/>
  <xsl:variable name="zb-today" select="/nvl_keepwell_page/server_time"/>

  <xsl:template match="nvl_keepwell_page" mode="zb-head">
    <style>
      .zb-task-forms { display: grid; grid-template-columns: repeat(auto-fit, minmax(330px, 1fr)); gap: 18px; }
      .zb-task-forms fieldset { border: 1px solid #c9d3de; border-radius: 4px; padding: 10px 14px; }
      .zb-task-forms legend { font-weight: 600; }
      .zb-task-forms input[type=number] { width: 5.5em; }
      .zb-task-forms .zb-fields { display: flex; gap: 6px; flex-wrap: wrap; align-items: center; margin: 6px 0; }
      .zb-task-desc { overflow-wrap: anywhere; }
      details.zb-confirm summary { cursor: pointer; color: #b42318; }
      button.zb-danger { background: #b42318; color: #fff; border-color: #b42318; }
    </style>
  </xsl:template>

  <xsl:template name="zb-task-hidden">
    <input type="hidden" name="func" value="AddTask"/>
    <input type="hidden" name="userid" value="{$zb-session-id}"/>
  </xsl:template>

  <!-- Year, month and day fields named prefix + "year", "month", "day". -->
  <xsl:template name="zb-date-fields">
    <xsl:param name="prefix"/>
    <xsl:param name="label"/>
    <span class="zb-fields">
      <span><xsl:value-of select="$label"/></span>
      <input type="number" name="{$prefix}year" min="2000" max="2031" value="{$zb-today/year}" aria-label="{$label} year"/>
      <input type="number" name="{$prefix}month" min="1" max="12" value="{$zb-today/month}" aria-label="{$label} month"/>
      <input type="number" name="{$prefix}day" min="1" max="31" value="{$zb-today/day}" aria-label="{$label} day"/>
    </span>
  </xsl:template>

  <!-- Hour, minute and second fields named prefix + "hour", "minute", "second". -->
  <xsl:template name="zb-time-fields">
    <xsl:param name="prefix"/>
    <xsl:param name="label"/>
    <span class="zb-fields">
      <span><xsl:value-of select="$label"/></span>
      <input type="number" name="{$prefix}hour" min="0" max="23" value="{$zb-today/hour}" aria-label="{$label} hour"/>
      <input type="number" name="{$prefix}minute" min="0" max="59" value="0" aria-label="{$label} minute"/>
      <input type="number" name="{$prefix}second" min="0" max="59" value="0" aria-label="{$label} second"/>
    </span>
  </xsl:template>

  <xsl:template name="zb-weekday-select">
    <select name="weekday" aria-label="Weekday">
      <option>Sunday</option><option>Monday</option><option>Tuesday</option><option>Wednesday</option>
      <option>Thursday</option><option>Friday</option><option>Saturday</option>
    </select>
  </xsl:template>

  <!-- The schedule of verify and check-disk tasks: once, or every N days, weeks or months. -->
  <xsl:template name="zb-schedule">
    <xsl:param name="occurs"/>
    <p class="zb-fields">
      <label><input type="radio" name="{$occurs}" value="onetime" checked="checked"/> Once</label>
      <label><input type="radio" name="{$occurs}" value="recurring"/> Repeatedly</label>
    </p>
    <p>Once:</p>
    <xsl:call-template name="zb-date-fields">
      <xsl:with-param name="prefix" select="'start_'"/>
      <xsl:with-param name="label" select="'On'"/>
    </xsl:call-template>
    <xsl:call-template name="zb-time-fields">
      <xsl:with-param name="prefix" select="'start_'"/>
      <xsl:with-param name="label" select="'At'"/>
    </xsl:call-template>
    <p>Repeatedly:</p>
    <span class="zb-fields">
      <span>Every</span>
      <input type="number" name="every" min="1" value="1" aria-label="Every"/>
      <select name="everytype" aria-label="Unit">
        <option value="Day(s)">day(s)</option>
        <option value="Week(s)">week(s)</option>
        <option value="Month(s)">month(s)</option>
      </select>
      <span>on</span>
      <xsl:call-template name="zb-weekday-select"/>
      <span>or day</span>
      <input type="number" name="monthday" min="1" max="31" value="1" aria-label="Day of the month"/>
    </span>
    <xsl:call-template name="zb-date-fields">
      <xsl:with-param name="prefix" select="'from_'"/>
      <xsl:with-param name="label" select="'From'"/>
    </xsl:call-template>
    <xsl:call-template name="zb-time-fields">
      <xsl:with-param name="prefix" select="'every_'"/>
      <xsl:with-param name="label" select="'At'"/>
    </xsl:call-template>
    <p class="zb-fields">
      <input type="hidden" name="enddate" value="none"/>
      <label><input type="checkbox" name="enddate" value="enddate"/> Until</label>
    </p>
    <xsl:call-template name="zb-date-fields">
      <xsl:with-param name="prefix" select="'to_'"/>
      <xsl:with-param name="label" select="'Last day'"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template name="zb-array-choice">
    <xsl:param name="arrays"/>
    <xsl:param name="group"/>
    <xsl:choose>
      <xsl:when test="$arrays/array">
        <xsl:for-each select="$arrays/array">
          <p>
            <label>
              <input type="radio" name="radio_arrid" value="{@id}">
                <xsl:if test="position() = 1"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
              </input>
              <xsl:text> </xsl:text>
              <xsl:value-of select="name"/>
            </label>
          </p>
        </xsl:for-each>
      </xsl:when>
      <xsl:otherwise><p><xsl:value-of select="concat('No array can be ', $group, ' now.')"/></p></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="nvl_keepwell_page" mode="zb-content">
    <section aria-labelledby="zb-task-list-heading">
      <h2 id="zb-task-list-heading">Scheduled tasks</h2>
      <xsl:choose>
        <xsl:when test="tasks/task">
          <form method="post" action="{$zb-task-action}">
            <input type="hidden" name="func" value="DeleteTask"/>
            <input type="hidden" name="userid" value="{$zb-session-id}"/>
            <table class="zb-table">
              <thead>
                <tr><th scope="col">Select</th><th scope="col">Name</th><th scope="col">What and when</th>
                  <th scope="col">Created</th><th scope="col">Changed</th></tr>
              </thead>
              <tbody>
                <xsl:for-each select="tasks/task">
                  <tr>
                    <td><input type="checkbox" name="check_{position() - 1}" value="{@id}" aria-label="Select {name}"/></td>
                    <th scope="row"><xsl:value-of select="name"/></th>
                    <td class="zb-task-desc"><xsl:value-of select="description"/></td>
                    <td><xsl:value-of select="create"/></td>
                    <td><xsl:value-of select="last_modify"/></td>
                  </tr>
                </xsl:for-each>
              </tbody>
            </table>
            <details class="zb-confirm">
              <summary>Delete the selected tasks</summary>
              <p class="zb-question">Delete the selected tasks? They will not run again.</p>
              <button type="submit" class="zb-danger">Delete tasks</button>
            </details>
          </form>
        </xsl:when>
        <xsl:otherwise><p>No tasks are scheduled.</p></xsl:otherwise>
      </xsl:choose>
    </section>

    <section aria-labelledby="zb-task-add-heading">
      <h2 id="zb-task-add-heading">Add a task</h2>
      <div class="zb-task-forms">
        <form method="post" action="{$zb-task-action}">
          <xsl:call-template name="zb-task-hidden"/>
          <input type="hidden" name="tasktype" value="verify"/>
          <fieldset>
            <!-- Without an array to name the form cannot work: shown disabled, with the reason. -->
            <xsl:if test="not(tasks/verify_arrays/arrays/array)">
              <xsl:attribute name="disabled">disabled</xsl:attribute>
            </xsl:if>
            <legend>Verify an array</legend>
            <p><label>Task name <input type="text" name="taskname" maxlength="63" required="required"/></label></p>
            <xsl:call-template name="zb-array-choice">
              <xsl:with-param name="arrays" select="tasks/verify_arrays/arrays"/>
              <xsl:with-param name="group" select="'verified'"/>
            </xsl:call-template>
            <xsl:call-template name="zb-schedule">
              <xsl:with-param name="occurs" select="'occurstype'"/>
            </xsl:call-template>
            <button type="submit">Add verify task</button>
          </fieldset>
        </form>

        <form method="post" action="{$zb-task-action}">
          <xsl:call-template name="zb-task-hidden"/>
          <input type="hidden" name="tasktype" value="rebuild"/>
          <fieldset>
            <!-- Without an array to name the form cannot work: shown disabled, with the reason. -->
            <xsl:if test="not(tasks/rebuild_arrays/arrays/array)">
              <xsl:attribute name="disabled">disabled</xsl:attribute>
            </xsl:if>
            <legend>Rebuild an array</legend>
            <p><label>Task name <input type="text" name="taskname" maxlength="63" required="required"/></label></p>
            <xsl:call-template name="zb-array-choice">
              <xsl:with-param name="arrays" select="tasks/rebuild_arrays/arrays"/>
              <xsl:with-param name="group" select="'rebuilt'"/>
            </xsl:call-template>
            <xsl:call-template name="zb-date-fields">
              <xsl:with-param name="prefix" select="'start_'"/>
              <xsl:with-param name="label" select="'On'"/>
            </xsl:call-template>
            <xsl:call-template name="zb-time-fields">
              <xsl:with-param name="prefix" select="'start_'"/>
              <xsl:with-param name="label" select="'At'"/>
            </xsl:call-template>
            <button type="submit">Add rebuild task</button>
          </fieldset>
        </form>

        <xsl:if test="tasks/check_disk">
          <form method="post" action="{$zb-task-action}">
            <xsl:call-template name="zb-task-hidden"/>
            <input type="hidden" name="tasktype" value="checkdisk"/>
            <fieldset>
              <legend>Check disks for bad sectors</legend>
              <p><label>Task name <input type="text" name="taskname" maxlength="63" required="required"/></label></p>
              <xsl:for-each select="tasks/check_disk/disks/disk">
                <p>
                  <label>
                    <input type="checkbox" name="check_{position() - 1}" value="{@id}"/>
                    <xsl:text> </xsl:text>
                    <xsl:call-template name="zb-disk-label">
                      <xsl:with-param name="disk" select="."/>
                    </xsl:call-template>
                  </label>
                </p>
              </xsl:for-each>
              <p><label><input type="checkbox" name="fix" value="fix"/> Repair the bad sectors found</label></p>
              <xsl:call-template name="zb-schedule">
                <xsl:with-param name="occurs" select="'occurstype3'"/>
              </xsl:call-template>
              <button type="submit">Add disk check</button>
            </fieldset>
          </form>
        </xsl:if>

        <xsl:if test="tasks/dqm_task = '1'">
          <form method="post" action="{$zb-task-action}">
            <xsl:call-template name="zb-task-hidden"/>
            <input type="hidden" name="tasktype" value="dqm"/>
            <fieldset>
              <legend>Check the health of all disks</legend>
              <p><label>Task name <input type="text" name="taskname" maxlength="63" required="required"/></label></p>
              <p class="zb-fields">
                <select name="occurstype2" aria-label="How often">
                  <option value="daily">Every day</option>
                  <option value="weekly">Every week</option>
                  <option value="biweekly">Every second week</option>
                  <option value="monthly">Every month</option>
                </select>
                <span>on</span>
                <xsl:call-template name="zb-weekday-select"/>
                <span>or day</span>
                <input type="number" name="monthday" min="1" max="31" value="1" aria-label="Day of the month"/>
              </p>
              <xsl:call-template name="zb-time-fields">
                <xsl:with-param name="prefix" select="'start_'"/>
                <xsl:with-param name="label" select="'At'"/>
              </xsl:call-template>
              <button type="submit">Add health check</button>
            </fieldset>
          </form>
        </xsl:if>
      </div>
    </section>
  </xsl:template>

</xsl:stylesheet>
