# Debian 12 packages the build, the tests and the program need; one per line.
# Sourced by scripts/test and scripts/run.
DORV_PACKAGES=(
  ca-certificates
  git
  cmake
  ninja-build
  g++
  clang-format
  pkg-config
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  libfmt-dev
  zlib1g-dev
  libminizip-dev
  libpcre2-dev
  libssl-dev
  qtbase5-dev
  qtbase5-private-dev
  qtdeclarative5-dev
  qtdeclarative5-dev-tools
  qtwebengine5-dev
  libqt5webchannel5-dev
  libqt5svg5-dev
  qml-module-qtwebengine
  qml-module-qtwebchannel
  qml-module-qtquick2
  qml-module-qtquick-window2
  qml-module-qtquick-controls
  qml-module-qtquick-dialogs
  qml-module-qtquick-layouts
  qml-module-qtqml-models2
  qml-module-qt-labs-settings
  libmpv-dev
  libavcodec-dev
  libavformat-dev
  libavutil-dev
  libcec-dev
  libsdl2-dev
  ffmpeg
  python3
  xvfb
  xauth
  openbox
  x11-utils
  libxtst6
  imagemagick
  fonts-dejavu-core
)

# Installs whatever of DORV_PACKAGES is missing (apt-get update first), as root or through sudo.
dorv_install_packages() {
  local missing=()
  local p
  for p in "${DORV_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update </dev/null
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
}
