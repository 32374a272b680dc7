# The Debian packages the project needs, and a function that installs the missing ones.
# Sourced by test.sh and demo.sh.
ZEL_PACKAGES=(cmake g++ ninja-build libgtest-dev nlohmann-json3-dev clang libclang-rt-14-dev
              g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils python3
              wine wine64 wine32:i386 wixl msitools)

zel_install_packages() {
  local missing=() p sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  for p in "${ZEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  # wine32 is an i386 package.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}
