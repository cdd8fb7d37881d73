# Installs the Debian packages that are missing. Sourced by run.sh and test.sh.
# Usage: tellurion_install_deps package...
tellurion_install_deps() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# What the program needs to build and run.
TELLURION_BUILD_DEPS=(cmake ninja-build g++ pkg-config qt6-base-dev zlib1g-dev fonts-liberation osslsigncode)
# What the tests, fuzzers and benchmarks need besides.
TELLURION_TEST_DEPS=(clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 gzip locales gdal-bin shapelib proj-bin libproj-dev libxml2-utils
  fdisk dosfstools mtools util-linux e2fsprogs openssl curl poppler-utils
  desktop-file-utils shared-mime-info xvfb xauth x11-apps)
