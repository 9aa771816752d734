#!/bin/sh
# Renders one saved page document with the stylesheet that its xml-stylesheet instruction names
# and checks the HTML that comes out.
#   render_check.sh XSLTPROC XSL_DIR PAGE.xml PAGE.expect OUT_DIR
# Fails when xsltproc reports any error or warning, when the stylesheet is missing, when a "+"
# line of the expect file is not in the output or a "-" line is in it (fixed strings; "#" lines
# are comments). Every output is also checked for anything that runs or loads from elsewhere, and
# the page without the blanks between its elements (the form the server transforms for browsers)
# must give the very same output.
set -u
xsltproc=$1 xsldir=$2 page=$3 expect=$4 outdir=$5
name=$(basename "$page" .xml)
mkdir -p "$outdir" || exit 1
out="$outdir/$name.html"
err="$outdir/$name.err"
fail=0

href=$(sed -n 's/.*<?xml-stylesheet[^>]*href="\([^"]*\)".*/\1/p' "$page" | head -n 1)
if [ -z "$href" ]; then
  echo "FAIL: $page names no stylesheet"; exit 1
fi
case "$href" in
  */*|*..*) echo "FAIL: stylesheet name $href is not a file of the xsl folder"; exit 1 ;;
esac
if [ ! -f "$xsldir/$href" ]; then
  echo "FAIL: $page names $href, which is not in $xsldir"; exit 1
fi

"$xsltproc" --nonet --nowrite --nomkdir "$xsldir/$href" "$page" >"$out" 2>"$err"
rc=$?
if [ $rc -ne 0 ] || [ -s "$err" ]; then
  echo "FAIL: xsltproc $href $name.xml exited $rc:"; cat "$err"; fail=1
fi
[ -s "$out" ] || { echo "FAIL: no output for $name.xml"; exit 1; }

check() {  # check +|- text
  if grep -qF -- "$2" "$out"; then found=1; else found=0; fi
  if [ "$1" = "+" ] && [ $found = 0 ]; then echo "FAIL: missing:    $2"; fail=1; fi
  if [ "$1" = "-" ] && [ $found = 1 ]; then echo "FAIL: unexpected: $2"; fail=1; fi
}

# Nothing that runs, and nothing loaded from outside the server. The one script a page may carry is
# an empty element that loads a static script file of the web root.
if sed -E 's#<script src="/[a-z0-9_]+\.js" defer(="defer")?></script>##g' "$out" | grep -qi '<script'; then
  echo "FAIL: unexpected: a script other than a static script file of the web root"; fail=1
fi
for bad in 'javascript:' 'src="http' 'href="http' 'src="//' 'href="//' 'url(http' '@import'; do
  check - "$bad"
done
check + '<html lang="en">'
check + '<main id="main"'

if [ -f "$expect" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      '+ '*) check + "${line#+ }" ;;
      '- '*) check - "${line#- }" ;;
      '#'*|'') ;;
      *) echo "FAIL: bad line in $(basename "$expect"): $line"; fail=1 ;;
    esac
  done < "$expect"
else
  echo "FAIL: no expect file $expect"; fail=1
fi

# The server hands its transformation the page without line ends and indentation between elements:
# no stylesheet may read those blanks.
compact="$outdir/$name.compact.xml"
perl -0777 -pe 's/>\s+</></g' "$page" >"$compact" &&
  "$xsltproc" --nonet --nowrite --nomkdir "$xsldir/$href" "$compact" >"$out.compact" 2>/dev/null
if ! cmp -s "$out" "$out.compact"; then
  echo "FAIL: $name.xml without the blanks between its elements gives other output ($out.compact)"; fail=1
fi

if [ $fail -ne 0 ]; then
  echo "output: $out"; exit 1
fi
echo "ok: $name.xml with $href"
