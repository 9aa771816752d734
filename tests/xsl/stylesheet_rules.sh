#!/bin/sh
# Checks the rules every stylesheet of the web root keeps:
# XSLT 1.0, no disable-output-escaping, no extension elements or scripts, nothing imported or
# loaded from outside the xsl folder, the shared frame imported by every page stylesheet, and a
# saved page document for every page stylesheet.
#   stylesheet_rules.sh XSL_DIR PAGES_DIR
set -u
xsldir=$1 pages=$2
fail=0
for f in "$xsldir"/*.xsl; do
  n=$(basename "$f")
  grep -q '<xsl:stylesheet version="1.0"' "$f" || { echo "FAIL: $n is not an XSLT 1.0 stylesheet"; fail=1; }
  if grep -q 'disable-output-escaping' "$f"; then
    echo "FAIL: $n uses disable-output-escaping"; fail=1
  fi
  # A page may load a static script file of the web root (an empty element with a rooted src);
  # any other script element, inline code or extension is refused.
  if grep -iE '<script' "$f" | grep -qvE '^ *<script src="/[a-z0-9_]+\.js" defer="defer"></script>$'; then
    echo "FAIL: $n holds a script element other than a static script file of the web root"; fail=1
  fi
  if grep -qiE 'msxsl:|xmlns:(exsl|func|str|date|set|dyn|math|saxon)=|extension-element-prefixes' "$f"; then
    echo "FAIL: $n uses a script or an extension"; fail=1
  fi
  for ref in $(sed -n 's/.*<xsl:\(import\|include\)[^>]*href="\([^"]*\)".*/\2/p' "$f"); do
    case "$ref" in
      */*|*:*) echo "FAIL: $n imports $ref from outside the xsl folder"; fail=1 ;;
      *) [ -f "$xsldir/$ref" ] || { echo "FAIL: $n imports missing $ref"; fail=1; } ;;
    esac
  done
  if grep -qE '(src|href)="(https?:)?//' "$f"; then
    echo "FAIL: $n links outside the server"; fail=1
  fi
  # A link (or a form sent by GET) only reads: an action is a posted form. Links may carry only
  # the funcs that show a page, and no driver switch.
  for fn in $(grep -oE 'func=[A-Za-z0-9]+' "$f" | sed 's/func=//' | sort -u) \
            $(sed -n "s/.*name=\"query\" select=\"'func=\([A-Za-z0-9]*\).*/\1/p" "$f"); do
    case "$fn" in
      GetEvent|ShowInitDisks|ShowCreate|ShowCreateACache|ShowTransform|ShowCache|ShowAddDisk|ShowEnc|\
      ShowEmail|ShowSecurity|ShowSystem|ChkRfresh|getproc) ;;
      *) if grep -E "([?&;]|'|query\" select=\"'?)func=$fn" "$f" | grep -v 'action=' | grep -qvE '^ *[A-Za-z(]'; then
           echo "FAIL: $n links to func=$fn, which changes something (make it a posted form)"; fail=1
         fi ;;
    esac
  done
  if grep -qE 'Switch\.cgi\?|switchname=' "$f" || grep -qiE '<form[^>]*method="get"[^>]*\.cgi' "$f"; then
    echo "FAIL: $n switches the driver or acts by a link or a GET form"; fail=1
  fi
  [ "$n" = frame.xsl ] && continue
  # The frame is imported directly or through the stylesheet this one imports.
  imported=$(sed -n 's/.*<xsl:import href="\([^"]*\)".*/\1/p' "$f" | head -n 1)
  if [ "$imported" != frame.xsl ] && ! grep -q '<xsl:import href="frame.xsl"/>' "$xsldir/$imported" 2>/dev/null; then
    echo "FAIL: $n does not import frame.xsl"; fail=1
  fi
  if ! grep -lq "href=\"$n\"" "$pages"/*.xml; then
    echo "FAIL: no saved page document uses $n"; fail=1
  fi
done
[ $fail -eq 0 ] && echo "ok: stylesheet rules"
exit $fail
