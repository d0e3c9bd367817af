# What the package tests share (sourced): each runs in namespaces of its own, with loopback only,
# on the package of this build, no older than the program it should hold.

# deb_isolate MARKER [UNSHARE_OPTION...] -- ARGS...: runs the calling script again under
# `unshare --net` and the options once (MARKER names the variable that says it did), then brings
# loopback up.
deb_isolate() {
  local Marker=$1
  shift
  local Isolate=(unshare --net)
  while [ "$1" != -- ]; do
    Isolate+=("$1")
    shift
  done
  shift
  if [ -z "${!Marker:-}" ]; then
    [ "$(id -u)" -eq 0 ] || Isolate+=(--map-root-user)
    export "$Marker=1"
    exec "${Isolate[@]}" -- bash "$0" "$@"
  fi
  ip link set lo up
}

# deb_find BUILD VERSION PROGRAM: sets DEB to the package, or ends the test as skipped (77) when
# there is none or it is older than PROGRAM. Then makes WORK (removed at exit), FAILED and fail.
deb_find() {
  local Build=$1 Version=$2 Program=$3
  shopt -s nullglob
  local Debs=("$Build"/kelvor_"$Version"_*.deb)
  if [ ${#Debs[@]} -ne 1 ]; then
    echo "SKIPPED: no package kelvor_${Version}_<arch>.deb in $Build; make it with" \
         "'cmake --build $Build --target package'"
    exit 77
  fi
  DEB=${Debs[0]}
  if [ "$Program" -nt "$DEB" ]; then
    echo "SKIPPED: $DEB is older than $Program; make it again with 'cmake --build $Build --target package'"
    exit 77
  fi
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  FAILED=0
}
fail() { echo "FAIL: $*"; FAILED=$((FAILED + 1)); }
