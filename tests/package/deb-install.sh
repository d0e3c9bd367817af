#!/usr/bin/env bash
# The Debian package installed for real with dpkg into a throw-away root (dpkg --root, its own
# package database), the installed program run from its installed path, then removed and
# purged: remove keeps only the PAM service (a conffile), purge leaves nothing of the package.
# Runs as root of a user namespace of its own, with no network but loopback and a private home.
#
# Usage: deb-install.sh BUILD_DIR VERSION PROGRAM
# Exit 77 (skipped) when the package is not built or is older than the program.
set -euo pipefail
BUILD=$1 VERSION=$2 PROGRAM=$3

source "$(dirname "$0")/deb-common.sh"
deb_isolate KELVOR_DEB_INSTALL_ISOLATED --mount -- "$@"
deb_find "$BUILD" "$VERSION" "$PROGRAM"
echo "installing $DEB into a throw-away root"

# An empty system for dpkg: its database and nothing else. The package's dependencies are the
# machine's own libraries, which this root does not list, so only they are forced.
ROOT="$WORK/root"
ADMIN="$ROOT/var/lib/dpkg"
mkdir -p "$ADMIN/info" "$ADMIN/updates" "$ADMIN/triggers"
: > "$ADMIN/status"
: > "$ADMIN/available"
Dpkg() { dpkg --root="$ROOT" --log=/dev/null --force-depends --force-not-root "$@"; }
# The files of the root outside dpkg's database, as "path" lines.
Files() { (cd "$ROOT" && find . -path ./var/lib/dpkg -prune -o \( -type f -o -type l \) -print | sort); }

Dpkg --install "$DEB" > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "dpkg --install failed"; }
STATUS=$(dpkg-query --admindir="$ADMIN" -W -f='${Status} ${Version}' kelvor 2>&1 || true)
[ "$STATUS" = "install ok installed $VERSION" ] || fail "dpkg status after install: $STATUS"
LISTED=$(dpkg-query --admindir="$ADMIN" -L kelvor | while read -r P; do [ -d "$ROOT$P" ] || echo ".$P"; done | sort)
[ "$LISTED" = "$(Files)" ] || { fail "the installed files are not those dpkg lists:"; diff <(echo "$LISTED") <(Files) || true; }

# ---- The program from its installed path, and what it looks for beside it ----
BIN="$ROOT/usr/bin/kelvor"
[ -x "$BIN" ] || fail "usr/bin/kelvor is not installed as a program"
HOME_DIR="$WORK/home"
mkdir -p "$HOME_DIR"
set +e
OUT=$(cd "$WORK" && env -i PATH=/usr/bin:/bin HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" \
        XDG_DATA_HOME="$HOME_DIR/.local/share" XDG_CACHE_HOME="$HOME_DIR/.cache" \
        timeout 60 "$BIN" '/?' 2>&1)
RC=$?
set -e
[ "$RC" -eq 0 ] || fail "the installed kelvor /? exited with $RC: $OUT"
[ "$(head -n 1 <<< "$OUT")" = "Kelvor - command-line switches" ] || fail "the installed kelvor /? printed: $OUT"
# The Help menu looks in <program folder>/../share/kelvor/manual; the desktop finds the icon the
# entry names in the hicolor theme; the lock screen's PAM service is /etc/pam.d/kelvor.
for Manual in "Kelvor-Manual.html" "Kelvor Command-line Switches.html"; do
  [ -f "$(dirname "$BIN")/../share/kelvor/manual/$Manual" ] || fail "the installed program has no $Manual beside it"
done
# Every picture the manual names is installed beside it.
for Picture in $(grep -o 'src="[^"]*"' "$(dirname "$BIN")/../share/kelvor/manual/Kelvor-Manual.html" | sed 's/^src="//; s/"$//'); do
  [ -f "$(dirname "$BIN")/../share/kelvor/manual/$Picture" ] || fail "the installed manual has no picture $Picture"
done
ENTRY=$(echo "$ROOT"/usr/share/applications/*.desktop)
ICON=$(sed -n 's/^Icon=//p' "$ENTRY")
[ -f "$ROOT/usr/share/icons/hicolor/scalable/apps/$ICON.svg" ] || fail "no icon $ICON in the hicolor theme"
[ "$(sed -n 's/^Exec=//p' "$ENTRY")" = kelvor ] || fail "the desktop entry does not start kelvor"
grep -qx '@include common-auth' "$ROOT/etc/pam.d/kelvor" || fail "no PAM service etc/pam.d/kelvor"

# ---- Remove keeps the PAM conffile only; purge leaves nothing ----
Dpkg --remove kelvor > "$WORK/remove.log" 2>&1 || { cat "$WORK/remove.log"; fail "dpkg --remove failed"; }
STATUS=$(dpkg-query --admindir="$ADMIN" -W -f='${Status}' kelvor 2>&1 || true)
[ "$STATUS" = "deinstall ok config-files" ] || fail "dpkg status after remove: $STATUS"
[ "$(Files)" = "./etc/pam.d/kelvor" ] || fail "remove left more than the PAM conffile: $(Files | tr '\n' ' ')"
Dpkg --purge kelvor > "$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log"; fail "dpkg --purge failed"; }
STATUS=$(dpkg-query --admindir="$ADMIN" -W -f='${Status}' kelvor 2>&1 || true)
[[ -z "$STATUS" || "$STATUS" == *"no packages found"* || "$STATUS" == "unknown ok not-installed" ]] \
  || fail "dpkg status after purge: $STATUS"
[ -z "$(Files)" ] || fail "purge left files: $(Files | tr '\n' ' ')"
DIRS=$(cd "$ROOT" && find . -mindepth 1 -path ./var -prune -o -type d -print)
[ -z "$DIRS" ] || fail "purge left folders: $(echo $DIRS)"
ls "$ADMIN/info" | grep -q '^kelvor\.' && fail "dpkg keeps control files of kelvor: $(ls "$ADMIN/info")"

if [ "$FAILED" -ne 0 ]; then
  echo "$FAILED check(s) failed"
  exit 1
fi
echo "install, remove and purge passed"
