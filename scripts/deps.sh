# Sourced by the scripts: installs the Debian packages a step needs when they are missing and
# the script runs as root; otherwise names them and stops.
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them, or apt-get install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

BASE_PACKAGES=(cmake ninja-build g++ make libgtest-dev libgmock-dev googletest clang-format git)
# The board build: the cross compilers (they bring the cross binutils and libstdc++), the static
# C library, and qemu-mipsel, which ctest names itself (no binfmt registration is needed).
# GoogleTest is built from googletest's sources, in BASE_PACKAGES.
CROSS_PACKAGES=(g++-mipsel-linux-gnu gcc-mipsel-linux-gnu libc6-dev-mipsel-cross qemu-user)
# The waveform test reads vandrel-sim's VCD back with a logic analyser's own software and with
# GTKWave's converter (vcd2fst, fst2vcd).
WAVEFORM_PACKAGES=(sigrok-cli gtkwave)
# The man pages: pandoc makes them from docs/, groff checks them.
DOC_PACKAGES=(pandoc groff)
# The fuzzers: clang with libFuzzer and the sanitizer runtimes (--no-install-recommends leaves
# the runtimes out unless named).
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# Real tools the tests use as clients, on the build's host (the cross build's too): mtd-utils
# makes the UBI image (mkfs.ubifs, ubinize).
CLIENT_PACKAGES=(mtd-utils)
