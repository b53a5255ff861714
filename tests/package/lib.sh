# shellcheck shell=bash
# Checks that every quilmo_*.deb must pass, whatever its architecture; sourced by
# tests/package/run and tests/package/cross from the top of the tree. The caller
# defines fail MESSAGE (exits) and ok MESSAGE.

# Where the package puts things; the README names each.
package_files=(
  /usr/bin/quilmo
  /usr/lib/systemd/system/quilmo.service
  /usr/share/man/man1/quilmo.1.gz
  /usr/share/doc/quilmo/README.md
  /usr/share/doc/quilmo/copyright
  /usr/share/doc/quilmo/changelog.gz
)

project_version() { sed -nE 's/^project\([a-z]+ VERSION ([0-9.]+).*/\1/p' CMakeLists.txt; }

# The package that ships a library, whichever of its names dpkg knows (merged /usr),
# without its ":arch" qualifier.
library_owner() {
  local p real pkg
  real=$(readlink -f "$1")
  for p in "$1" "$real" "${1#/usr}" "/usr${1#/usr}" "${real#/usr}"; do
    pkg=$(dpkg -S "$p" 2>/dev/null | head -n1 | cut -d: -f1)
    [ -z "$pkg" ] || { echo "$pkg"; return 0; }
  done
  return 1
}

# check_control DEB VERSION ARCH: the control fields, and every shared library the
# packaged program names comes from a declared package (the libraries those load in
# turn are their packages' business). The libraries are looked up in ARCH's
# multiarch folders, so this works for a foreign package too.
check_control() {
  local deb=$1 version=$2 arch=$3 depends multiarch unpacked needed soname lib pkg d
  [ "$(dpkg-deb -f "$deb" Package)" = quilmo ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
    fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
  depends=$(dpkg-deb -f "$deb" Depends)
  has_dep() { tr ',|' '\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$1"; }
  multiarch=$(dpkg-architecture -A "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  unpacked=$(mktemp -d)
  dpkg-deb -x "$deb" "$unpacked"
  needed=$(objdump -p "$unpacked/usr/bin/quilmo" | awk '$1 == "NEEDED" {print $2}')
  rm -rf "$unpacked"
  [ -n "$needed" ] || fail "the program names no shared library"
  for soname in $needed; do
    lib=""
    for d in "/lib/$multiarch" "/usr/lib/$multiarch"; do
      [ -e "$d/$soname" ] && lib="$d/$soname" && break
    done
    [ -n "$lib" ] || fail "no $soname in /usr/lib/$multiarch (its $arch package is not installed)"
    pkg=$(library_owner "$lib") || fail "no package ships $lib"
    has_dep "$pkg" || fail "Depends lacks $pkg (for $soname): $depends"
  done
  has_dep adduser || fail "Depends lacks adduser: $depends"
  [ "$(dpkg-deb -f "$deb" Recommends)" = avahi-daemon ] ||
    fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
  ok "control: quilmo $version $arch; Depends: $depends"
}

# check_contents DEB VERSION: nothing but the package's files (and their folders),
# and the unit, manual page and maintainer scripts are the tree's own, the same in
# every architecture's package.
check_contents() {
  local deb=$1 version=$2 extra root ctl s
  extra=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#' | grep -v '/$' |
    grep -vxF -f <(printf '%s\n' "${package_files[@]}") || true)
  [ -z "$extra" ] || fail "unexpected files in the package: $extra"
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  cmp -s "$root/usr/lib/systemd/system/quilmo.service" packaging/quilmo.service ||
    fail "the packaged unit differs from packaging/quilmo.service"
  zcat "$root/usr/share/man/man1/quilmo.1.gz" |
    cmp -s - <(sed -E "s/\"Brasolo [0-9.]+\"/\"Brasolo $version\"/" packaging/quilmo.1) ||
    fail "the packaged manual page is not packaging/quilmo.1 with version $version"
  rm -rf "$root"
  ctl=$(mktemp -d)
  dpkg-deb -e "$deb" "$ctl"
  for s in postinst prerm postrm; do
    [ -x "$ctl/$s" ] || { rm -rf "$ctl"; fail "maintainer script $s missing or not executable"; }
    cmp -s "$ctl/$s" "packaging/$s" || { rm -rf "$ctl"; fail "maintainer script $s differs from packaging/$s"; }
  done
  rm -rf "$ctl"
  ok "contents: the unit, manual page and maintainer scripts of packaging/"
}

# check_program DEB ARCH: the program is built for ARCH, stripped of its symbols and
# debug sections, and keeps its build id (to match a crash with its build).
check_program() {
  local deb=$1 arch=$2 root header notes sections machine
  case "$arch" in
    amd64) machine='Advanced Micro Devices X86-64' ;;
    arm64) machine=AArch64 ;;
    armhf) machine=ARM ;;
    *) fail "no ELF machine known for $arch" ;;
  esac
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  header=$(readelf -h "$root/usr/bin/quilmo")
  notes=$(readelf -n "$root/usr/bin/quilmo")
  sections=$(readelf -SW "$root/usr/bin/quilmo" | grep -oE ' \.(symtab|debug_[a-z_]+)' | tr '\n' ' ' || true)
  rm -rf "$root"
  grep -qE "^ *Machine: *$machine\$" <<<"$header" ||
    fail "not an $arch program: $(grep Machine: <<<"$header")"
  if [ "$arch" = armhf ]; then
    grep -q 'hard-float ABI' <<<"$header" || fail "armhf program without hard-float ABI"
  fi
  grep -q 'Build ID:' <<<"$notes" || fail "the program has no build id"
  [ -z "$sections" ] || fail "the program is not stripped:$sections"
  ok "program: $machine, stripped, build id kept"
}

# check_lintian DEB: lintian finds no error (what it says of us wrongly is
# overridden, with the reason, in packaging/lintian-overrides) and, even among its
# pedantic and informational tags, nothing of the hardening (hardening-no-relro,
# -bindnow, -fortify-functions, -pie, ...); what it says is shown.
check_lintian() {
  local out rc=0
  out=$(timeout 600 lintian --pedantic --display-info --fail-on error "$1" 2>&1) || rc=$?
  out=$(grep -v 'running with root privileges' <<<"$out" || true)
  [ "$rc" -eq 0 ] || fail "lintian (status $rc): $out"
  ! grep -q ' hardening-' <<<"$out" || fail "lintian finds the program not hardened: $out"
  ok "lintian: no error, no hardening tag"
  # shellcheck disable=SC2001 # indents every line
  [ -z "$out" ] || sed 's/^/      /' <<<"$out"
}
