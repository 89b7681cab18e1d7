# Sourced by the tools/ scripts: makes sure the Debian packages they need are
# installed. As root with apt-get available it installs what is missing;
# otherwise it names the packages and stops.
#   ensure_packages PACKAGE:CHECK ...   CHECK is a command name or a file path
ensure_packages() {
  local missing=() wanted package check
  for wanted in "$@"; do
    package=${wanted%%:*}
    check=${wanted#*:}
    if [[ $check == /* ]]; then
      [[ -e $check ]] && continue
    else
      command -v "$check" >/dev/null 2>&1 && continue
    fi
    missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

BUILD_PACKAGES=(cmake:cmake ninja-build:ninja g++:g++)
