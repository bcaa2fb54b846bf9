# Shared by the scripts, which source it: . scripts/lib.sh

# cpus: the number of CPUs (2 where nproc cannot tell).
cpus() { nproc 2>/dev/null || echo 2; }

# as_root COMMAND...: runs the command as root, through sudo unless this is
# root already.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt_install PACKAGE...: updates apt's package lists and installs the
# packages, without questions.
apt_install() {
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@"
}

# install_missing [--update] PACKAGE...: installs those of the Debian
# packages that are not installed; nothing is fetched when all are.
# --update updates the package lists even then (after a new source or
# architecture).
install_missing() {
  local update=0 p
  if [ "${1:-}" = "--update" ]; then
    update=1
    shift
  fi
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt_install "${missing[@]}"
  elif [ $update -eq 1 ]; then
    as_root apt-get update -q
  fi
}
