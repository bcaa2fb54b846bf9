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

# debian_source_files PACKAGE...: every file of Debian's source packages
# with its sum from the archive's signed index, as "NAME SHA256:SUM" lines.
# Reads apt's local index only (works offline). Fails with a message when
# apt knows no source packages (no deb-src entries).
debian_source_files() {
  local files
  files=$(apt-get source --print-uris -qq "$@" 2>/dev/null | awk "/^'/ {print \$2, \$4}" || true)
  if ! echo "$files" | grep -q "\.dsc "; then
    echo "$(basename "$0"): apt knows no Debian source packages; run scripts/install-deps --windows" >&2
    return 1
  fi
  echo "$files"
}

# debian_source_fetch DIR FILES PACKAGE...: fetches the source packages into
# DIR with apt-get source, checks every file against FILES (the lines of
# debian_source_files) and unpacks each package there (DIR/NAME-VERSION).
# apt-get checks each file it fetches against the archive's index. A mirror
# may lack an upstream signature (.asc), which fails the fetch though nothing
# needs it: the tarball it signs is in the index like every file. So the
# fetch's status is not taken: every file but such a signature is checked
# here against its sum, and dpkg-source unpacks without checks of its own
# (which would want the signature). The log is DIR/fetch.log.
debian_source_fetch() {
  local dir=$1 files=$2 name sum dsc
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && apt-get source --download-only -qq "$@" >"$dir/fetch.log" 2>&1) || true
  while read -r name sum; do
    [[ $name == *.asc ]] && continue
    if [[ $sum != SHA256:* ]] || ! echo "${sum#SHA256:}  $dir/$name" | sha256sum --check --status; then
      echo "$(basename "$0"): $name is missing or does not match the archive's index:" >&2
      tail -n 20 "$dir/fetch.log" >&2
      return 1
    fi
  done <<<"$files"
  for dsc in "$dir"/*.dsc; do
    (cd "$dir" && dpkg-source --no-check -x "$(basename "$dsc")") >>"$dir/fetch.log" 2>&1 || {
      tail -n 20 "$dir/fetch.log" >&2
      return 1
    }
  done
}

# debian_source_cache PACKAGE...: fetches and unpacks the source packages
# once into ${XDG_CACHE_HOME:-~/.cache}/tq8/sources/KEY, KEY covering their
# versions and sums, and prints that folder. Later runs, offline too, only
# print it.
debian_source_cache() {
  local files key dir
  files=$(debian_source_files "$@") || return 1
  key=$(echo "$files" | grep "\.dsc " | sha256sum | cut -c1-16)
  dir=${XDG_CACHE_HOME:-$HOME/.cache}/tq8/sources/$key
  mkdir -p "${dir%/*}"
  (
    flock 9
    if [ ! -f "$dir/.complete" ]; then
      rm -rf "$dir"
      echo "$(basename "$0"): fetching Debian's sources of $* into $dir" >&2
      debian_source_fetch "$dir" "$files" "$@" || exit 1
      touch "$dir/.complete"
    fi
  ) 9>"${dir%/*}/.lock" || return 1
  echo "$dir"
}
