#!/bin/sh
# The two Debian packages on this machine: cpack makes zephon and zephon-desktop; every run-time file
# of the build's program folder is in them; every program is hardened; lintian reports no error; apt
# installs both; the programs are on PATH; the manual pages format without a warning; the unit is
# registered but neither enabled nor started, passes systemd-analyze verify and rates 6.0 or below
# in its security; the installed service host runs the installed server from the unit's folders
# (settings in /etc/opt/zephon, the enclosure script chosen on the Settings page too, nothing
# written into the program folder), and so does the unit where systemd runs; both packages install
# again over themselves (the prerm stops the running service first); a purge removes the packages,
# the settings, the data, the logs and the run folder.
#
# Usage: deb_packages_test.sh <build folder> [1 (a hardened build) or 0]. Changes the machine: runs only as root on a machine
# with apt and dpkg where no zephon package is installed (else it is skipped, status 77), and
# purges what it installed on every way out. ctest runs it alone (RUN_SERIAL: a purge removes the run
# folder, which a program started without NVLZB_RUN_DIR may be using).
set -u
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

[ "$(id -u)" = 0 ] || skip "not root"
for tool in apt-get dpkg dpkg-deb; do command -v $tool >/dev/null || skip "no $tool"; done
if dpkg-query -W -f='${Status}\n' zephon zephon-desktop 2>/dev/null | grep -q "installed"; then
  skip "a zephon package is installed on this machine: left alone"
fi
# The folders the packages own must not exist yet: the test removes them on every way out. The run
# folder is left out: any program of the machine started without NVLZB_RUN_DIR makes it, and the
# purge is checked on a marker inside it.
owned="/opt/zephon /etc/opt/zephon /var/lib/zephon /var/log/zephon"
for dir in $owned; do
  [ -e "$dir" ] && skip "$dir exists on this machine: left alone"
done
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /opt/zephon ] || skip "the build is configured for $prefix, the test checks /opt/zephon"
cpack=$(sed -n 's/^CMAKE_CPACK_COMMAND:INTERNAL=//p' "$build/CMakeCache.txt")
[ -x "$cpack" ] || fail "no cpack in $build/CMakeCache.txt"

work=$(mktemp -d /tmp/zephon-deb-test.XXXXXX)
svc_pid=
copy_left=
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null
  [ -n "$copy_left" ] && rm -f /etc/systemd/system/nvlzbsvc.service
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q zephon-desktop zephon >"$work/cleanup.log" 2>&1
  for dir in $owned; do rm -rf "$dir"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
server=$(ls "$work"/out/zephon_*.deb) && desktop=$(ls "$work"/out/zephon-desktop_*.deb) || fail "the two packages: $(ls "$work/out")"

# Each program in the package of its kind; the control parts.
dpkg-deb -c "$server" >"$work/server.list" && dpkg-deb -c "$desktop" >"$work/desktop.list" || fail "dpkg-deb -c"
for f in bin/zbnode bin/nvlzbsvc bin/nvlshell bin/nvlsim bin/bayctl-check lib/libnvlio.so samples/bayctl.conf; do
  grep -q " ./opt/zephon/$f\$" "$work/server.list" || fail "$f not in zephon"
done
for f in ./lib/systemd/system/nvlzbsvc.service ./usr/share/doc/zephon/copyright ./usr/share/doc/zephon/changelog.gz \
         ./usr/share/man/man8/zbnode.8.gz ./usr/share/man/man8/nvlzbsvc.8.gz ./usr/share/man/man1/nvlshell.1.gz \
         ./usr/share/man/man1/nvlsim.1.gz ./usr/share/man/man1/bayctl-check.1.gz; do
  grep -q " $f\$" "$work/server.list" || fail "$f not in zephon"
done
for f in ./opt/zephon/bin/launchpage ./usr/share/applications/launchpage.desktop ./usr/share/man/man1/launchpage.1.gz \
         ./usr/share/doc/zephon-desktop/copyright; do
  grep -q " $f\$" "$work/desktop.list" || fail "$f not in zephon-desktop"
done
# Every run-time file of the build's program folder (the programs, smart.def, the web root) is in a
# package; the enclosure scripts there are the samples.
for entry in $(ls -A "$build/bin"); do
  case "$entry" in
    *.conf) want="./opt/zephon/samples/$entry" ;;
    *) want="./opt/zephon/bin/$entry" ;;
  esac
  [ -d "$build/bin/$entry" ] && want="$want/"
  grep -q " $want\$" "$work/server.list" "$work/desktop.list" || fail "$entry of the build's program folder is in no package"
done
# The programs on PATH.
for f in ./usr/bin/nvlshell ./usr/bin/nvlsim ./usr/bin/bayctl-check ./usr/sbin/zbnode ./usr/sbin/nvlzbsvc; do
  grep -q " $f -> /opt/zephon/bin/" "$work/server.list" || fail "no link $f in zephon"
done
grep -q " ./usr/bin/launchpage -> /opt/zephon/bin/launchpage\$" "$work/desktop.list" || fail "no link launchpage"
if grep -q "zbnotify\|launchpage" "$work/server.list"; then fail "a desktop program in zephon"; fi
if grep -q "bin/zbnode\|nvlzbsvc" "$work/desktop.list"; then fail "a server program in zephon-desktop"; fi
dpkg-deb -f "$server" Depends | grep -q "gtk\|ayatana\|libnotify" && fail "zephon depends on the desktop libraries"
dpkg-deb -f "$desktop" Depends | grep -q "zephon (= " || fail "zephon-desktop does not depend on zephon"
dpkg-deb -f "$desktop" Replaces | grep -q "zephon (<< 1.0.1)" || fail "zephon-desktop does not replace the single zephon"
# No Breaks: it would make "dpkg -i zephon-desktop.deb zephon.deb" over the single 1.0.0 fail.
dpkg-deb -f "$desktop" Breaks | grep -q "zephon" && fail "zephon-desktop breaks zephon: dpkg -i would refuse it first"
dpkg-deb -e "$server" "$work/control" || fail "dpkg-deb -e"
for s in postinst prerm postrm; do [ -x "$work/control/$s" ] || fail "no $s in zephon"; done

# lintian: no error (its warnings are named in the README).
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$server" "$desktop" >"$work/lintian.log" 2>&1
  if grep -q "^E: " "$work/lintian.log"; then cat "$work/lintian.log"; fail "lintian errors"; fi
fi

export DEBIAN_FRONTEND=noninteractive
# An earlier install to upgrade: a stand-in for the single package zephon 1.0.0, which held the
# desktop programs too, with what that install left in its program folder (an error log, an
# enclosure script the administrator copied there) and a unit "nvlzbsvc -install" wrote.
mkdir -p "$work/old/DEBIAN" "$work/old/opt/zephon/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/old/opt/zephon/bin/launchpage"
chmod 0755 "$work/old/opt/zephon/bin/launchpage"
printf 'Package: zephon\nVersion: 1.0.0\nArchitecture: %s\nMaintainer: test <test@zephon.invalid>\nDescription: earlier single package\n earlier single package\n' \
  "$(dpkg --print-architecture)" >"$work/old/DEBIAN/control"
dpkg-deb --build --root-owner-group "$work/old" "$work/zephon_1.0.0.deb" >/dev/null 2>&1 || fail "the stand-in old package"
dpkg -i "$work/zephon_1.0.0.deb" >"$work/old.log" 2>&1 || { cat "$work/old.log"; fail "installing the old package"; }
echo "earlier error" >/opt/zephon/bin/nvl_error.log
# The enclosure script as a relative link to the administrator's own file: it must keep working.
printf 'administrator script\n' >"$work/admin.conf"
ln -s "$(realpath --relative-to=/opt/zephon/bin "$work/admin.conf")" /opt/zephon/bin/bayctl.conf
copy=/etc/systemd/system/nvlzbsvc.service
if [ ! -e "$copy" ] && [ -d /etc/systemd/system ]; then
  printf '# The storage manager service host.\n# Written by "nvlzbsvc -install" for the program'"'"'s real path.\n[Service]\nExecStart=/opt/zephon/bin/nvlzbsvc\n' >"$copy"
  copy_left=1
fi
# The order an administrator types: the desktop package first.
# Both must unpack; libraries this machine lacks are then fetched as apt-get -f does for anyone.
dpkg -i "$desktop" "$server" >"$work/install.log" 2>&1 || true
if grep -q "error processing archive" "$work/install.log"; then cat "$work/install.log"; fail "dpkg -i zephon-desktop zephon over the single 1.0.0"; fi
DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q >>"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the packages' dependencies"; }
for p in zephon zephon-desktop; do
  dpkg-query -W -f '${Status} ${Version}' $p 2>/dev/null | grep -q "install ok installed 1.0.1" || { cat "$work/install.log"; fail "$p 1.0.1 not installed"; }
done
[ "$(cat /var/log/zephon/nvl_error.log 2>/dev/null)" = "earlier error" ] || fail "the earlier nvl_error.log was not moved to /var/log/zephon"
[ "$(cat /etc/opt/zephon/bayctl.conf 2>/dev/null)" = "administrator script" ] || fail "the enclosure script of the program folder was not moved to /etc/opt/zephon whole"
rm -f /etc/opt/zephon/bayctl.conf
if [ -n "$copy_left" ] && [ -e "$copy" ]; then rm -f "$copy"; fail "the upgrade left the unit nvlzbsvc -install wrote"; fi

# The distribution's hardening in every program and library: a read-only relocation table bound at
# start; the stack protector and fortified calls in the three that face the network and the user.
# Checked where the build is a hardened one (the second argument, 1 by default): the sanitizer
# builds go without the flags.
if [ "${2:-1}" = 1 ]; then
  command -v readelf >/dev/null || fail "no readelf"
  for elf in $(find /opt/zephon/bin /opt/zephon/lib -maxdepth 1 -type f); do
    head -c 4 "$elf" | grep -q "ELF" || continue
    readelf -lW "$elf" | grep -q "GNU_RELRO" || fail "$elf: no RELRO"
    readelf -dW "$elf" | grep -q "(FLAGS).*BIND_NOW\|(FLAGS_1).*NOW" || fail "$elf: not bound at start (BIND_NOW)"
  done
  for p in zbnode nvlzbsvc nvlshell; do
    readelf -sW --dyn-syms /opt/zephon/bin/$p | grep -q "__stack_chk_fail" || fail "$p: no stack protector"
    readelf -sW --dyn-syms /opt/zephon/bin/$p | grep -q "__[a-z]*_chk@" || fail "$p: no fortified calls"
  done
fi
# On PATH, and each manual page formats without a warning.
for p in nvlshell nvlsim bayctl-check zbnode nvlzbsvc launchpage; do
  [ "$(readlink -f "$(command -v $p)")" = "/opt/zephon/bin/$p" ] || fail "$p is not on PATH"
done
if command -v man >/dev/null; then
  for page in $(dpkg -L zephon zephon-desktop | grep "^/usr/share/man/man./.*\.gz\$"); do
    warned=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warned" ] || fail "$page: $warned"
  done
fi
for dir in /etc/opt/zephon /var/lib/zephon /var/log/zephon; do [ -d "$dir" ] || fail "postinst did not make $dir"; done
unit=/lib/systemd/system/nvlzbsvc.service
if command -v systemd-analyze >/dev/null; then
  man_opt=--man=no
  command -v man >/dev/null && man_opt=--man=yes
  out=$(systemd-analyze verify $man_opt "$unit" 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify warns: $out"
  # "security" rates the sandboxing: 6.0 ("MEDIUM") or below.
  security=$(systemd-analyze security --offline=yes "$unit" 2>&1 | tail -1)
  score=$(echo "$security" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$score" ] || fail "systemd-analyze security: $security"
  awk "BEGIN { exit !($score <= 6.0) }" || fail "systemd-analyze security: $security (above 6.0)"
fi
if [ -d /run/systemd/system ]; then
  systemctl --quiet is-enabled nvlzbsvc.service 2>/dev/null && fail "installing enabled the service"
  systemctl --quiet is-active nvlzbsvc.service && fail "installing started the service"
fi
for p in zbnode nvlzbsvc nvlshell nvlsim bayctl-check launchpage; do
  /opt/zephon/bin/$p --help >/dev/null 2>&1 </dev/null
done
/opt/zephon/bin/nvlsim --version | grep -q "^nvlsim 1" || fail "nvlsim --version"

# The installed service host in the foreground, on the simulated machine, on ports of its own.
find_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(find_port); event=$(find_port)
printf '[Connection Options]\r\nStart Server=1\r\nSystem Port=%s\r\nCurrent System Port=%s\r\nEvent Port=%s\r\nRemote Access=0\r\n' \
  "$port" "$port" "$event" >/etc/opt/zephon/DrvSvr.ini
before=$(cd /opt/zephon/bin && ls -A | sort | tr '\n' ' ')
/opt/zephon/bin/nvlsim reset >/dev/null || fail "nvlsim reset"
NVLZBSVC_START_WAIT_MS=1500 /opt/zephon/bin/nvlzbsvc -test >"$work/svc.log" 2>&1 &
svc_pid=$!
i=0
until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null; do
  i=$((i + 1)); [ $i -gt 600 ] && { cat "$work/svc.log"; fail "the installed server did not listen on $port"; }
  kill -0 $svc_pid 2>/dev/null || { cat "$work/svc.log"; fail "the service host ended"; }
  sleep 0.1
done
answer=$(/opt/zephon/bin/nvlshell -u RAID -p nvl query controllers 2>&1) || fail "nvlshell on the installed server: $answer"
# The enclosure script chosen on the Settings page goes to the settings folder, beside the scripts
# offered there.
cp /opt/zephon/samples/backplane-board.conf /etc/opt/zephon/backplane-board.conf
chosen=$(python3 - "$port" <<'PY'
import re, sys, urllib.request
base = "http://127.0.0.1:%s" % sys.argv[1]
def post(path, body):
    return urllib.request.urlopen(urllib.request.Request(base + path, data=body.encode()), timeout=60).read().decode()
sid = re.search(r"<session_id>([^<]*)</session_id>", post("/login.cgi", "func=Auth&user=RAID&pwd=nvl")).group(1)
print(post("/0/setting.cgi", "userid=%s&func=SetSAFTE&saftefile=backplane-board.conf" % sid))
# A support request saves its diagnostic pages for the mail: never into the program folder.
print(post("/0/senddiagmail.cgi", "userid=%s&func=sendmail&caseid=1234" % sid))
PY
) || fail "the script choice: $chosen"
echo "$chosen" | grep -q "Change config file successfully" || fail "the script choice: $chosen"
cmp -s /etc/opt/zephon/bayctl.conf /opt/zephon/samples/backplane-board.conf || fail "the chosen script is not /etc/opt/zephon/bayctl.conf"
kill -INT $svc_pid; wait $svc_pid; svc_pid=
after=$(cd /opt/zephon/bin && ls -A | sort | tr '\n' ' ')
[ "$before" = "$after" ] || fail "the program folder changed at run time: $before -> $after"
[ -f /var/lib/zephon/nvlzbuser.dat ] || ls /var/lib/zephon >&2

# Under systemd the sandboxed unit runs the server on the simulated machine.
if [ -d /run/systemd/system ]; then
  systemctl start nvlzbsvc.service || fail "systemctl start: $(systemctl status nvlzbsvc.service 2>&1)"
  i=0
  until answer=$(/usr/bin/nvlshell -t 20 -u RAID -p nvl query controllers 2>&1); do
    i=$((i + 1)); [ $i -gt 60 ] && fail "nvlshell on the server of the unit: $answer"
    sleep 1
  done
fi

# Upgrade over themselves, with the service running under systemd where it runs: prerm stops it.
apt-get install -y -q --reinstall "$server" "$desktop" >"$work/reinstall.log" 2>&1 || { cat "$work/reinstall.log"; fail "reinstall"; }
[ -f /etc/opt/zephon/DrvSvr.ini ] || fail "the upgrade lost DrvSvr.ini"
if [ -d /run/systemd/system ]; then
  systemctl --quiet is-active nvlzbsvc.service && fail "a service that was not enabled runs after the upgrade"
  systemctl stop nvlzbsvc.service 2>/dev/null
fi

mkdir -p /run/zephon && : >/run/zephon/deb-packages-test.marker || fail "no run folder"
apt-get purge -y -q zephon-desktop zephon >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge"; }
[ -e /run/zephon/deb-packages-test.marker ] && fail "the purge left the run folder"
for path in /opt/zephon /etc/opt/zephon /var/lib/zephon /var/log/zephon "$unit"; do
  [ -e "$path" ] && fail "$path is left after the purge: $(ls -A "$path" 2>/dev/null)"
done
dpkg-query -W zephon >/dev/null 2>&1 && dpkg-query -W -f='${Status}\n' zephon | grep -q "installed" && fail "zephon still installed"
echo "PASS"
exit 0
