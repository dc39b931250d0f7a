#!/bin/sh
# Installs Lumacast's two Debian packages the way a user does (apt-get install ./...deb), runs the
# installed programs, checks the menu entries, manual pages and metainfo where a desktop looks
# for them, then purges the packages and checks that they left nothing behind: neither their
# files nor anything in the package database. Before that, lintian (no error), appstreamcli and
# desktop-file-validate check the packages.
#
# It installs into and removes from this system, so it runs only where asked to:
# LUMACAST_PACKAGE_TEST=1 (CI sets it, as root on a throwaway machine). Without it, it says so and
# does nothing.
# Usage: LUMACAST_PACKAGE_TEST=1 scripts/package_test.sh [BUILD_DIR]   (default: build)
set -eu
cd "$(dirname "$0")/.."
if [ "${LUMACAST_PACKAGE_TEST:-}" != 1 ]; then
  echo "package test skipped: it installs packages into this system; LUMACAST_PACKAGE_TEST=1 runs it"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "package test: needs root" >&2; exit 1; }
BUILD_DIR="${1:-build}"
for p in lumacast lumacast-box; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "package test: $p is installed already; remove it first (apt-get purge $p)" >&2
    exit 1
  fi
done

export DEBIAN_FRONTEND=noninteractive
apt-get update > /dev/null
apt-get install -y --no-install-recommends lintian appstream desktop-file-utils > /dev/null
scripts/package.sh "$BUILD_DIR"
DEBS="$(cd "$BUILD_DIR/packages" && pwd)"
WORK=$(mktemp -d)
passes=0
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }
# matches TEXT PATTERN: TEXT matches the basic regular expression PATTERN from its start.
matches() { expr "$1" : "$2" > /dev/null; }
# check WHAT COMMAND...: passes when COMMAND succeeds.
check() {
  what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# The packages themselves: lintian's errors fail, its warnings are listed (docs/packaging.md
# says which are left and why).
lintian --allow-root --tag-display-limit 0 "$DEBS"/*.deb > "$WORK/lintian" 2>&1 || true
sed 's/^/  lintian: /' "$WORK/lintian"
if grep -q '^E:' "$WORK/lintian"; then fail "lintian reports errors"; else pass "lintian: no error"; fi
recommends=$(dpkg-deb -f "$DEBS"/lumacast_*.deb Recommends)
case "$recommends" in
  *libreoffice-impress*poppler-utils*) pass "lumacast recommends libreoffice-impress and poppler-utils" ;;
  *) fail "lumacast's Recommends: '$recommends'" ;;
esac

# What was there before: the package database and every path the packages hold.
for deb in "$DEBS"/*.deb; do
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$'
done | sort -u > "$WORK/paths"
existing() { while read -r path; do if [ -e "$path" ]; then echo "$path"; fi; done < "$WORK/paths"; }
existing > "$WORK/paths.before"
dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort > "$WORK/db.before"
ls /var/lib/dpkg/info > "$WORK/info.before"

# Taken away again whatever happens below, so that a failure leaves no package installed.
purged=0
remove_packages() {
  [ "$purged" = 1 ] && return
  purged=1
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort > "$WORK/db.installed"
  # Dependencies the installation brought in go too; those already there stay.
  added=$(comm -13 "$WORK/db.before" "$WORK/db.installed" | awk '{print $1}' |
    grep -v -x -e lumacast -e lumacast-box || true)
  apt-get purge -y lumacast lumacast-box $added > "$WORK/purge.log" 2>&1 ||
    { cat "$WORK/purge.log"; fail "apt-get purge"; }
}
trap 'remove_packages' EXIT

apt-get install -y "$DEBS"/lumacast_*.deb "$DEBS"/lumacast-box_*.deb > "$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log"; fail "apt-get install"; exit 1; }
pass "apt-get install of both packages"

# The installed programs, from their installed paths.
version=$(dpkg-query -W -f='${Version}' lumacast | sed 's/-[^-]*$//')
for program in lumacast lumacast-cli lumacast-code lumacast-box; do
  out=$("/usr/bin/$program" --version 2>&1) || true
  check "$program --version: '$out' (expected '$program $version')" [ "$out" = "$program $version" ]
done
out=$(/usr/bin/lumacast-code 192.168.1.100 2>&1) || true
check "lumacast-code 192.168.1.100: '$out'" [ "$out" = DJ1E5 ]
# This PC's own address, or, on a machine with no network interface up, the message saying so.
if out=$(/usr/bin/lumacast-code --local-ip 2>&1); then
  check "lumacast-code --local-ip: '$out'" matches "$out" '[0-9]*\.[0-9]*\.[0-9]*\.[0-9]*$'
else
  check "lumacast-code --local-ip: '$out'" matches "$out" '.*no usable IPv4 address'
fi
# The receiver on the loopback address with ports of its own choosing, for one second.
if /usr/bin/lumacast-box --listen 127.0.0.1 --control-port 0 --port 0 --cursor-port 0 \
     --headless --seconds 1 > "$WORK/box.jsonl" 2> "$WORK/box.log" &&
   grep -q '"event":"listening".*"link_code":"' "$WORK/box.jsonl"; then
  pass "lumacast-box --headless --seconds 1 listened and ended"
else
  tail -n 20 "$WORK/box.log"; fail "lumacast-box --headless --seconds 1"
fi

# Where a desktop finds the entries, pages and metainfo.
for f in /usr/share/applications/lumacast.desktop /usr/share/applications/lumacast-box.desktop \
    /usr/share/man/man1/lumacast.1.gz /usr/share/man/man1/lumacast-cli.1.gz \
    /usr/share/man/man1/lumacast-code.1.gz /usr/share/man/man1/lumacast-box.1.gz \
    /usr/share/metainfo/lumacast.metainfo.xml /usr/share/metainfo/lumacast-box.metainfo.xml \
    /usr/share/icons/hicolor/48x48/apps/lumacast.png \
    /usr/share/icons/hicolor/48x48/apps/lumacast-box.png \
    /usr/share/lumacast-box/autostart/lumacast-box.desktop; do
  check "installed: $f" [ -f "$f" ]
done
# The receiver is not started with every session unless the user asks for it.
check "no autostart entry enabled for everyone" [ ! -e /etc/xdg/autostart/lumacast-box.desktop ]
check "desktop-file-validate" desktop-file-validate /usr/share/applications/lumacast.desktop \
  /usr/share/applications/lumacast-box.desktop /usr/share/lumacast-box/autostart/lumacast-box.desktop
check "appstreamcli validate" appstreamcli validate --no-net \
  /usr/share/metainfo/lumacast.metainfo.xml /usr/share/metainfo/lumacast-box.metainfo.xml

# Removal leaves nothing behind.
remove_packages
existing > "$WORK/paths.after"
check "purge removed every file of the packages" diff "$WORK/paths.before" "$WORK/paths.after"
dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort > "$WORK/db.after"
check "package database as before" diff "$WORK/db.before" "$WORK/db.after"
ls /var/lib/dpkg/info > "$WORK/info.after"
check "dpkg's files of the packages gone" diff "$WORK/info.before" "$WORK/info.after"

rm -rf "$WORK"
echo "packages: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
