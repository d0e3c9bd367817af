#!/usr/bin/env bash
# The Debian package, unpacked into a temporary root: exactly the program's files, dependencies
# from the shared libraries, no maintainer scripts (nothing enabled), a valid desktop entry with
# its icon, the PAM service, the manuals, kelvor in it answering /? without a display or the
# user's data, and kelvor-service beside it refusing its install switches without systemd.
# Like every test it runs in a network namespace of its own, with a private home.
#
# Usage: deb-check.sh BUILD_DIR VERSION PROGRAM MANUAL_DIR DESKTOP_ID "ICON_SIZES" SERVICE_PROGRAM
# Exit 77 (skipped) when the package is not built, or is older than the program it should hold:
# `cmake --build BUILD_DIR --target package` makes it (scripts/test does, so CI always checks it).
set -euo pipefail
BUILD=$1 VERSION=$2 PROGRAM=$3 MANUAL_DIR=$4 DESKTOP_ID=$5 ICON_SIZES=$6 SERVICE_PROGRAM=$7

source "$(dirname "$0")/deb-common.sh"
deb_isolate KELVOR_DEB_CHECK_ISOLATED -- "$@"
deb_find "$BUILD" "$VERSION" "$PROGRAM"
if [ "$SERVICE_PROGRAM" -nt "$DEB" ]; then
  echo "SKIPPED: $DEB is older than $SERVICE_PROGRAM; make it again with 'cmake --build $BUILD --target package'"
  exit 77
fi
echo "checking $DEB"

# ---- Control data: name, version, dependencies, and no maintainer scripts ----
[ "$(dpkg-deb -f "$DEB" Package)" = kelvor ] || fail "Package is not kelvor"
[ "$(dpkg-deb -f "$DEB" Version)" = "$VERSION" ] || fail "Version is not $VERSION"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $DEPENDS"
# Libraries come from dpkg-shlibdeps (a version each); the rest is named by hand.
for Dep in 'libqt6widgets6 (>=' 'libqt6dbus6 (>=' 'libsqlcipher0 (>=' 'libpam0g (>=' 'libtss2-esys' 'libc6 (>=' \
           fonts-material-design-icons-iconfont qt6-qpa-plugins libpam-runtime; do
  [[ ", $DEPENDS," == *", $Dep"* ]] || fail "Depends lacks $Dep"
done
CONTROL=$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$CONTROL" = "conffiles control md5sums " ] || fail "control files are '$CONTROL', not conffiles, control and md5sums"
mkdir "$WORK/control"
dpkg-deb -e "$DEB" "$WORK/control"
[ "$(cat "$WORK/control/conffiles")" = /etc/pam.d/kelvor ] || fail "conffiles is not /etc/pam.d/kelvor"

# ---- Contents: exactly the program's files, owned by root ----
EXPECTED=("./etc/pam.d/kelvor" "./usr/bin/kelvor" "./usr/bin/kelvor-service" "./usr/share/applications/$DESKTOP_ID.desktop"
          "./usr/share/icons/hicolor/scalable/apps/kelvor.svg")
for Size in $ICON_SIZES; do
  EXPECTED+=("./usr/share/icons/hicolor/${Size}x${Size}/apps/kelvor.png")
done
# The manual's files, its pictures in images/ among them.
mapfile -t MANUALS < <(cd "$MANUAL_DIR" && find . -type f | sed 's#^\./##' | sort)
for Manual in "${MANUALS[@]}"; do
  EXPECTED+=("./usr/share/kelvor/manual/$Manual")
done
LISTING=$(dpkg-deb -c "$DEB")  # with modes and owners
FILES=$(dpkg-deb --fsys-tarfile "$DEB" | tar -t | grep -v '/$' | sort)
WANT=$(printf '%s\n' "${EXPECTED[@]}" | sort)
if [ "$FILES" != "$WANT" ]; then
  fail "the package's files differ from the expected ones (< package, > expected):"
  diff <(echo "$FILES") <(echo "$WANT") || true
fi
awk '$2 != "root/root" { print "FAIL: not owned by root: " $0; bad = 1 } END { exit bad }' <<< "$LISTING" \
  || FAILED=$((FAILED + 1))
for Program in kelvor kelvor-service; do
  grep -Eq "^-rwxr-xr-x .* \./usr/bin/$Program\$" <<< "$LISTING" || fail "usr/bin/$Program is not mode 755"
done
grep -Eq '^-rw-r--r-- .* \./etc/pam\.d/kelvor$' <<< "$LISTING" || fail "etc/pam.d/kelvor is not mode 644"

ROOT="$WORK/root"
dpkg-deb -x "$DEB" "$ROOT"

# ---- The desktop entry and its icon ----
ENTRY="$ROOT/usr/share/applications/$DESKTOP_ID.desktop"
if ! VALIDATE=$(desktop-file-validate "$ENTRY" 2>&1) || grep -Eq 'error|warning' <<< "$VALIDATE"; then
  fail "desktop-file-validate: $VALIDATE"
fi
Key() { sed -n "s/^$1=//p" "$ENTRY"; }
[ "$(Key Exec)" = kelvor ] && [ -x "$ROOT/usr/bin/$(Key Exec)" ] || fail "Exec=$(Key Exec) is not the packaged program"
[ "$(Key StartupWMClass)" = kelvor ] || fail "StartupWMClass is not the program's window class kelvor"
ICON=$(Key Icon)
[ -f "$ROOT/usr/share/icons/hicolor/scalable/apps/$ICON.svg" ] || fail "Icon=$ICON has no scalable icon"
grep -q '<svg ' "$ROOT/usr/share/icons/hicolor/scalable/apps/$ICON.svg" || fail "$ICON.svg is no SVG"
for Size in $ICON_SIZES; do
  Png="$ROOT/usr/share/icons/hicolor/${Size}x${Size}/apps/$ICON.png"
  # The PNG signature, then the header chunk's width and height (big-endian).
  Head=$(od -An -tx1 -N24 "$Png" | tr -d ' \n')
  Want=$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$Size" "$Size")
  [ "$Head" = "$Want" ] || fail "$ICON.png in ${Size}x${Size} is not a ${Size}x${Size} PNG"
done

# ---- The PAM service and the manuals ----
PAM="$ROOT/etc/pam.d/kelvor"
grep -qx '@include common-auth' "$PAM" && grep -qx '@include common-account' "$PAM" \
  || fail "etc/pam.d/kelvor does not include common-auth and common-account"
for Manual in "${MANUALS[@]}"; do
  cmp -s "$MANUAL_DIR/$Manual" "$ROOT/usr/share/kelvor/manual/$Manual" || fail "manual $Manual differs"
done

# ---- The programs in the package ----
for Program in kelvor kelvor-service; do
  BIN="$ROOT/usr/bin/$Program"
  if readelf -d "$BIN" | grep -Eq 'R(UN)?PATH'; then
    fail "usr/bin/$Program keeps a library search path: $(readelf -d "$BIN" | grep -E 'R(UN)?PATH')"
  fi
  if ldd "$BIN" | grep -q 'not found'; then
    fail "libraries of $Program not found: $(ldd "$BIN" | grep 'not found' | tr -s ' \t' ' ')"
  fi
done
BIN="$ROOT/usr/bin/kelvor"
HOME_DIR="$WORK/home"
mkdir -p "$HOME_DIR"
set +e
OUT=$(cd "$WORK" && env -i PATH=/usr/bin:/bin HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" \
        XDG_DATA_HOME="$HOME_DIR/.local/share" XDG_CACHE_HOME="$HOME_DIR/.cache" \
        XDG_STATE_HOME="$HOME_DIR/.local/state" \
        timeout 60 "$BIN" '/?' 2>&1)
RC=$?
set -e
[ "$RC" -eq 0 ] || fail "kelvor /? exited with $RC: $OUT"
[ "$(head -n 1 <<< "$OUT")" = "Kelvor - command-line switches" ] || fail "kelvor /? printed: $OUT"
grep -q '^  /reset ' <<< "$OUT" || fail "kelvor /? lists no /reset: $OUT"
LEFT=$(find "$HOME_DIR" -mindepth 1)
[ -z "$LEFT" ] || fail "kelvor /? wrote into the home: $LEFT"

# kelvor-service runs, and with no systemctl on its path refuses to install, writing nothing.
mkdir "$WORK/no-systemd"
set +e
OUT=$(cd "$WORK" && timeout 60 env -i PATH="$WORK/no-systemd" HOME="$HOME_DIR" \
        "$ROOT/usr/bin/kelvor-service" /install 2>&1)
RC=$?
set -e
[ "$RC" -eq 1 ] || fail "kelvor-service /install without systemd exited with $RC: $OUT"
grep -q '^Kelvor Service not installed: .*needs systemd' <<< "$OUT" \
  || fail "kelvor-service /install without systemd printed: $OUT"

if [ "$FAILED" -ne 0 ]; then
  echo "$FAILED check(s) failed"
  exit 1
fi
echo "package checks passed"
