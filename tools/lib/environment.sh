# Shared by tools/test and tools/demo: the packages the project needs, a private Wine prefix and a
# virtual display, each stopped when the calling script exits.

ORBISK_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  nlohmann-json3-dev libgtest-dev googletest openssl
  wine wine64 xvfb xauth x11-utils imagemagick fonts-nanum locales
)

orbisk_install_missing() {
  local missing=()
  local package
  for package in "${ORBISK_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "missing packages and not root: install them with apt-get" >&2
      exit 1
    fi
    apt-get update -q || exit 1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" || exit 1
  fi
  # Wine picks its locale from LANG; the Korean one also needs to exist for the C library.
  if ! locale -a 2>/dev/null | grep -qi '^ko_KR\.utf8$'; then
    sed -i 's/^# *\(ko_KR.UTF-8 UTF-8\)/\1/' /etc/locale.gen 2>/dev/null
    grep -q '^ko_KR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'ko_KR.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null 2>&1 || true
  fi
}

ORBISK_CLEANUPS=()
orbisk_cleanup() {
  local i
  for ((i = ${#ORBISK_CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${ORBISK_CLEANUPS[i]}" || true; done
}
trap orbisk_cleanup EXIT
trap 'exit 130' INT TERM

# A private X display for the window tests, unless one is set already.
orbisk_start_display() {
  local folder=$1
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local number
  for number in $(seq 90 120); do
    [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] || break
  done
  mkdir -p "$folder"
  Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$folder/xvfb.log" 2>&1 &
  local pid=$!
  ORBISK_CLEANUPS+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
  export DISPLAY=":$number"
  local tries
  for tries in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "Xvfb did not start" >&2
  return 1
}

# A Wine prefix of this run's own: a persistent wineserver and wineboot, every stream closed so that
# Wine's background services cannot hold a test's pipe open.
orbisk_start_wine() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEARCH=win64
  # No Mono or Gecko installers: the tests need neither.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  ORBISK_CLEANUPS+=("WINEPREFIX='$WINEPREFIX' wineserver -k </dev/null >/dev/null 2>&1")
  wine wineboot </dev/null >/dev/null 2>&1
}
