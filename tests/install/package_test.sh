#!/usr/bin/env bash
# Makes the Debian packages from the built tree with CPack, unpacks them
# with dpkg-deb and runs the unpacked program; checks the version, the
# dependencies found by dpkg-shlibdeps and the Debian places of the manual
# pages, completions and library; runs lintian, which must report no error
# (its warnings are printed).
#
#   package_test.sh <build dir> <source dir> <version>
set -euo pipefail
build=$(cd "$1" && pwd)
version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
started=$SECONDS
step() { echo "== $1 ($((SECONDS - started))s)"; }

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/setup installs it)"; exit 77; }
done

step "cpack"
cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" || { cat "$tmp/cpack.log"; fail cpack; }
arch=$(dpkg --print-architecture)
deb=$tmp/pkg/zelvora_$version-1_$arch.deb
dev=$tmp/pkg/libzelvora-dev_$version-1_$arch.deb
[[ -f $deb && -f $dev ]] || fail "packages: $(ls "$tmp/pkg")"

step "zelvora"
[[ $(dpkg-deb -f "$deb" Version) == "$version-1" ]] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4 libstdc++6; do
  [[ $depends == *"$lib ("* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -x "$deb" "$tmp/x"
[[ $("$tmp/x/usr/bin/zelvora" --version) == "zelvora $version" ]] || fail "the unpacked zelvora --version"
for f in usr/bin/zelvora-emulator usr/share/man/man1/zelvora.1.gz usr/share/man/man1/zelvora-parse.1.gz \
  usr/share/bash-completion/completions/zelvora usr/share/zsh/vendor-completions/_zelvora \
  usr/share/fish/vendor_completions.d/zelvora.fish usr/share/doc/zelvora/copyright \
  usr/share/doc/zelvora/changelog.Debian.gz; do
  [[ -f $tmp/x/$f ]] || fail "zelvora has no /$f"
done

step "libzelvora-dev"
[[ $(dpkg-deb -f "$dev" Version) == "$version-1" ]] || fail "libzelvora-dev version"
dpkg-deb -x "$dev" "$tmp/dev"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for f in usr/include/zelvora/client.h usr/include/zelvora/version.h "usr/lib/$multiarch/libzelvora.a" \
  "usr/lib/$multiarch/cmake/zelvora/zelvoraConfig.cmake" "usr/lib/$multiarch/pkgconfig/zelvora.pc" \
  usr/share/doc/libzelvora-dev/copyright; do
  [[ -f $tmp/dev/$f ]] || fail "libzelvora-dev has no /$f"
done
grep -q "PackageVersion = \"$version\"" "$tmp/dev/usr/include/zelvora/version.h" || fail "version.h"

if command -v lintian >/dev/null; then
  step "lintian"
  set +e
  lintian --fail-on error "$deb" "$dev" >"$tmp/lintian.log" 2>&1
  rc=$?
  set -e
  cat "$tmp/lintian.log"
  [[ $rc == 0 ]] || fail "lintian reported errors"
else
  step "lintian is not installed, skipped"
fi
step "done"
