#!/usr/bin/env bash
# Installs the built tree into a scratch DESTDIR and uses the result as a
# user would: the installed programs run, every manual page reads without a
# warning, the bash completion answers (zsh and fish load theirs when they
# are installed), the library builds sdk/examples from an outside CMake
# project and through pkg-config, a copy of the built tree installs the same
# files without building, and uninstalling leaves nothing behind.
#
#   install_test.sh <build dir> <source dir> <version>
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
prefix=/usr/local
p=$root$prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
started=$SECONDS
step() { echo "== $1 ($((SECONDS - started))s)"; }

step "install into $root"
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null

step "the installed programs"
[[ $("$p/bin/zelvora" --version) == "zelvora $version" ]] || fail "zelvora --version: $("$p/bin/zelvora" --version)"
[[ $("$p/bin/zelvora-emulator" --version) == "zelvora-emulator $version" ]] || fail "zelvora-emulator --version"

step "manual pages"
man1=$p/share/man/man1
for page in zelvora zelvora-parse zelvora-login zelvora-version zelvora-emulator; do
  [[ -f $man1/$page.1.gz ]] || fail "no manual page $page.1.gz"
done
# All pages in one run per locale (man is slow to start); a warning makes
# the pages run one by one to name the page.
pages=("$man1"/*.1.gz)
for locale in C.UTF-8 C; do
  warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "${pages[@]}" 2>&1 >"$tmp/man.txt")
  if [[ -n $warnings ]]; then
    for f in "${pages[@]}"; do
      warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null)
      [[ -z $warnings ]] || fail "man --warnings -l $(basename "$f") ($locale): $warnings"
    done
  fi
done
for f in "${pages[@]}"; do
  title=$(basename "$f" .1.gz)
  grep -q "^${title^^}(1)" "$tmp/man.txt" || fail "man -l $(basename "$f") shows no page"
done
main=$(MANWIDTH=80 man -l "$man1/zelvora.1.gz" 2>/dev/null)
for section in COMMANDS "GLOBAL OPTIONS" ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" <<<"$main" || fail "zelvora(1) has no $section section"
done
[[ $(MANPATH=$p/share/man man -w zelvora-parse) == "$man1/zelvora-parse.1.gz" ]] || fail "man -w zelvora-parse"
echo "${#pages[@]} pages"

step "bash completion"
files=$tmp/files
mkdir -p "$files/sub"
touch "$files/report.pdf" "$files/notes.txt"
# Prints the words bash would offer for the line (the cursor at its end).
complete_line() {
  (cd "$files" && bash --noprofile --norc -c '
    source "$1"
    COMP_LINE=$2
    COMP_POINT=${#2}
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zelvora zelvora "${COMP_WORDS[COMP_CWORD]}" ""
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$p/share/bash-completion/completions/zelvora" "$1")
}
# The line offers exactly these words.
offers_only() {
  local line=$1 got want
  shift
  got=$(complete_line "$line")
  want=$(printf '%s\n' "$@" | sort)
  [[ $got == "$want" ]] || fail "bash: '$line' offers [${got//$'\n'/ }], want [${want//$'\n'/ }]"
}
# The line offers at least these words.
offers() {
  local line=$1 got w
  shift
  got=$(complete_line "$line")
  for w in "$@"; do
    grep -qxF -- "$w" <<<"$got" || fail "bash: '$line' offers [${got//$'\n'/ }], not $w"
  done
}
offers_only "zelvora pa" parse
offers "zelvora parse --ch" --chunk --chunk-size
offers_only "zelvora -o j" json
offers_only "zelvora -o json pa" parse
offers "zelvora parse -S retrieval.chunking." retrieval.chunking.chunk_mode retrieval.chunking.chunk_size
offers "zelvora parse -S enhance.agentic" "enhance.agentic[0].scope"
# After "=" bash replaces only what follows it.
offers "zelvora parse -S retrieval.chunking.chunk_mode=" page section
offers_only "zelvora parse --chunk=page_" page_sections
offers_only "zelvora parse rep" report.pdf
offers_only "zelvora parse --out-dir s" sub
offers_only "zelvora edit x.pdf -i @no" @notes.txt
offers_only "zelvora schema ex" extract
# job's own --config is a switch; -c still takes the global body file.
offers_only "zelvora job --config " ""
offers_only "zelvora job -c rep" report.pdf
[[ -z $(complete_line "zelvora parse -S retrieval.chunking." | grep '=') ]] || fail "bash: path=value offered before ="

if command -v zsh >/dev/null; then
  step "zsh completion"
  zsh -f -c "fpath=($p/share/zsh/site-functions \$fpath); autoload -Uz compinit; compinit -u -D
    [[ \$_comps[zelvora] == _zelvora ]] || exit 1
    autoload +X _zelvora" || fail "zsh did not load _zelvora"
else
  step "zsh completion: zsh is not installed, skipped"
fi

if command -v fish >/dev/null; then
  step "fish completion"
  # fish loads the completion of a command on its path from the install.
  fish_complete() {
    PATH=$p/bin:$PATH fish --no-config -c "set -p fish_complete_path $p/share/fish/vendor_completions.d
      complete -C '$1'" | cut -f1
  }
  fish_complete "zelvora pa" | grep -qx parse || fail "fish: zelvora pa"
  fish_complete "zelvora parse --ch" | grep -qx -- --chunk-size || fail "fish: zelvora parse --ch"
  fish_complete "zelvora parse -S retrieval.chunking." | grep -qx retrieval.chunking.chunk_mode || fail "fish: -S"
else
  step "fish completion: fish is not installed, skipped"
fi

step "the library from an outside CMake project"
launcher=()
cxx=(g++)
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cxx=(ccache g++)
fi
cmake -S "$src/tests/install/consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$p" -DZELVORA_EXAMPLES="$src/sdk/examples" "${launcher[@]}" >"$tmp/consumer.log" ||
  { cat "$tmp/consumer.log"; fail "configuring the outside project"; }
grep -q "zelvora $version from $p/" "$tmp/consumer.log" || { cat "$tmp/consumer.log"; fail "find_package(zelvora) did not find the install"; }
cmake --build "$tmp/consumer" -j 2 >"$tmp/consumer-build.log" || { cat "$tmp/consumer-build.log"; fail "building the outside project"; }
# Without an argument the example prints its usage and exits with 2.
set +e
"$tmp/consumer/upload" 2>"$tmp/usage"
rc=$?
set -e
[[ $rc == 2 ]] && grep -q '^usage:' "$tmp/usage" || fail "the example built with CMake: exit $rc"

step "the library through pkg-config"
pc=$(find "$p" -name zelvora.pc)
[[ -n $pc ]] || fail "no zelvora.pc"
export PKG_CONFIG_PATH=$(dirname "$pc")
[[ $(pkg-config --modversion zelvora) == "$version" ]] || fail "pkg-config --modversion"
read -ra flags <<<"$(pkg-config --cflags --libs zelvora)"
"${cxx[@]}" -std=c++23 -O1 "$src/sdk/examples/upload.cpp" "${flags[@]}" \
  -o "$tmp/upload-pc"
set +e
"$tmp/upload-pc" 2>/dev/null
rc=$?
set -e
[[ $rc == 2 ]] || fail "the example built through pkg-config: exit $rc"

step "a copy of the built tree installs as it is"
# The sources without build trees, and the built tree inside the copy, as
# one copies a checkout into another machine or image.
copy=$tmp/copy
mkdir -p "$copy"
tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./scripts/.mock --exclude=./scripts/.s3rver -cf - . |
  tar -C "$copy" -xf -
cp -a "$build" "$copy/build"
root2=$tmp/root2
make -C "$copy" install DESTDIR="$root2" PREFIX="$prefix" >"$tmp/copy-install.log" 2>&1 ||
  { cat "$tmp/copy-install.log"; fail "make install in a copy of the built tree"; }
grep -q "installing it as it is" "$tmp/copy-install.log" || { cat "$tmp/copy-install.log"; fail "the copy was configured again"; }
diff -r "$root" "$root2" >/dev/null || fail "the copy installs other files: $(diff -rq "$root" "$root2" | head -5)"
if grep -rqF "$build/" "$copy/build/relocated-install"; then fail "the copy's install scripts still name $build"; fi
rm -rf "$copy" "$root2"

step "uninstall"
DESTDIR=$root cmake -DBUILD="$build" -DPREFIX="$prefix" -P "$src/dist/uninstall.cmake" >/dev/null
left=$(find "$root" -type f -o -name '*zelvora*')
[[ -z $left ]] || fail "left after uninstall: $left"

step "done"
