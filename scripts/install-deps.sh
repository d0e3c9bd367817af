#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; skips what is there.
# Idempotent and non-interactive. Each issue adds the packages of what it builds.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build ccache g++ clang-14 libclang-rt-14-dev pkg-config
  # libraries
  qt6-base-dev libssl-dev zlib1g-dev libtss2-dev
  libsqlcipher-dev
  # the lock screen checks the user's own password through PAM
  libpam0g-dev
  # the kelvor program: Qt's display plugins (X11, Wayland, offscreen) and elevation
  qt6-qpa-plugins pkexec
  # drawing: a fixed font for painting tests; the icon font where the Segoe icon fonts are absent
  fonts-dejavu-core fonts-material-design-icons-iconfont
  # military symbols: the condensed and plain sans-serif faces of their texts and captions
  fonts-liberation
  # tests: the window title as the X server sees it, and one program operated from another
  # through its windows (xdotool)
  xdotool
  # tests: remote assistance's stop bar under a real window manager, whose state the test reads
  # with xprop
  openbox x11-utils
  tzdata
  # notifications and the time zone through timedated: the buses the tests start for themselves
  dbus
  # the idle lock: the X server's idle time (XScreenSaver extension); tested on Xvfb
  libx11-dev libxss-dev xvfb
  # chat export to a Word document (a zip package); spell checking with the Dutch and US
  # English dictionaries
  libzip-dev libhunspell-dev hunspell-nl hunspell-en-us
  # the alarm pop-up's sound: the sound server's simple API (the X bell without a server)
  libpulse-dev
  # tests
  libgtest-dev libbenchmark-dev iproute2 util-linux nftables swtpm swtpm-tools
  # the firewall check and the network check read the nftables ruleset through nft
  nftables
  # tests: MGRS, UTM and direction finding's great circles are checked against GeographicLib's
  # GeoConvert and GeodSolve
  geographiclib-tools
  # tests: a decimal-comma locale compiled with localedef into a temporary folder
  locales
  # tests: task files are cross-checked with an independent writer and reader (AES-GCM of
  # python3-cryptography, the key from `openssl kdf`)
  python3 python3-cryptography
  # map files: JPEG-compressed GeoTIFF blocks; tests check projections against PROJ's cs2cs and
  # GeoTIFFs against GDAL and libtiff's tools
  libjpeg62-turbo-dev proj-bin gdal-bin python3-gdal libtiff-tools
  # map files: Deflate-compressed GeoTIFF blocks decoded whole
  libdeflate-dev
  # GeoPackage and MBTiles tiles: PNG and WebP decoding; tests edit GeoPackages with sqlite3
  libpng-dev libwebp-dev sqlite3
  # the package: the icon rendered from its SVG, dpkg-shlibdeps for the dependencies, and the
  # package test's desktop-file-validate and readelf
  librsvg2-bin dpkg-dev desktop-file-utils binutils
  # tests and benchmarks: `openssl kdf` checks of the task files, `openssl speed` beside the
  # file rates (the benchmarks' other reference tools: scripts/bench-deps)
  openssl
  # remote assistance's H.264 video: libavcodec (it brings libavutil; its runtime pulls in libx264
  # and VAAPI); tests check the streams and conversions with the ffmpeg and ffprobe programs
  libavcodec-dev ffmpeg
  # the GPS receiver on a serial port; tests feed it through a socat pseudo-terminal pair
  qt6-serialport-dev socat
  # tests: remote assistance's sound through a private sound server (pulseaudio with a null
  # sink, paplay and pactl); mu-law checked against sox, which also makes the test tones
  pulseaudio pulseaudio-utils sox
  # kelvor-service's install switches run systemctl; tests check its unit with systemd-analyze
  systemd
  # the service socket's tests find the agents it started with pgrep
  procps
  # remote assistance's screen and input on X11: monitors (XRandR), shared-memory grabs (XShm
  # in libXext), what changed (XDamage), the pointer's picture (XFixes), input (XTest)
  libxext-dev
  libxrandr-dev
  # the stop bar kept in place and in front through the program's own xcb connection
  libxcb1-dev
  libxdamage-dev
  libxfixes-dev
  libxtst-dev
  # tests: two monitors on one Xvfb screen (xrandr --setmonitor), test pictures (ImageMagick)
  x11-xserver-utils
  imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
