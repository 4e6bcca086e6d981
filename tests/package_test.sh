#!/usr/bin/env bash
# The .deb made from this build (cpack -G DEB, as `cmake --build BUILD --target package`
# makes it): its control data and file list, then the package unpacked with dpkg-deb -x into
# a scratch directory, and the programs, the man pages and jd in bash, zsh and fish run from
# there. Exit status 77 (skipped) without dpkg-deb or cpack.
set -u

bin=${DIRPICK_BIN_DIR:?DIRPICK_BIN_DIR names the directory of the built programs}
build=$(cd "$bin/.." && pwd)
for tool in dpkg-deb cpack; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: skipped"; exit 77; }
done

# shellcheck source=check_support.sh
. "$(dirname "$0")/check_support.sh"
root=$(scratch package_test)
trap 'rm -rf "$root"' EXIT

if ! (cd "$build" && cpack -G DEB -B "$root/cpack" > "$root/cpack.log" 2>&1); then
  tail -20 "$root/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
deb=$(ls "$root"/cpack/*.deb 2> /dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no .deb made"; exit 1; }

# Control data.
for field in 'Package: dirpick' 'Depends: .*libc6' 'Description: Jump to a directory'; do
  dpkg-deb -I "$deb" | grep -q "^ $field" || fail "the control data has no '$field'"
done

# The file list: exactly these files (directories aside).
programs=(dirpick listload liststore listscan jdtool)
pages=(dirpick jd listload liststore listscan jdtool)
{
  for p in "${programs[@]}"; do echo "./usr/bin/$p"; done
  for p in "${pages[@]}"; do echo "./usr/share/man/man1/$p.1.gz"; done
  printf '%s\n' ./usr/share/dirpick/dirpick.sh ./usr/share/dirpick/jd.fish \
    ./usr/share/doc/dirpick/README.md ./usr/share/fish/vendor_functions.d/jd.fish \
    ./usr/share/fish/vendor_conf.d/jd.fish
} | sort > "$root/expected-files"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort > "$root/files"
if ! cmp -s "$root/expected-files" "$root/files"; then
  fail "the package's files differ from the expected ones:"
  diff "$root/expected-files" "$root/files"
fi
dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/usr\/bin\/./ && $1 != "-rwxr-xr-x" { print }' | grep . &&
  fail "a program in /usr/bin is not mode 755"

# Unpacked: the programs, the pages, and jd in each shell.
pkg=$root/pkg
dpkg-deb -x "$deb" "$pkg" || { echo "FAIL: dpkg-deb -x"; exit 1; }
for page in "${pages[@]}"; do
  file=$pkg/usr/share/man/man1/$page.1.gz
  if ! gzip -t "$file" 2> /dev/null; then
    fail "$page.1.gz is not gzip data"
  elif command -v mandoc > /dev/null; then
    out=$(gzip -dc "$file" | mandoc -Tlint 2>&1) || fail "$page.1.gz: $out"
  fi
done

mkdir -p "$root/temp" "$root/tree/pkgcase" "$root/start"
chmod 700 "$root/temp"
printf '%s\r\n' "$root/tree/pkgcase" "$root/tree/other" > "$root/temp/Quor\$5.00"
PATH=$pkg/usr/bin:/usr/bin:/bin TEMP=$root/temp "$pkg/usr/bin/dirpick" pkgcase < /dev/null > /dev/null 2>&1
[ "$?" = 0 ] && [ -f "$root/temp/Quor\$5.bat" ] || fail "dirpick from the package wrote no jump script"
rm -f "$root/temp/Quor\$5.bat"
for tool in listload liststore; do
  (cd "$root/start" && TEMP=$root/temp "$pkg/usr/bin/$tool" < /dev/null) || fail "$tool from the package: status $?"
done

# shell | how jd is loaded | how the directory is printed
while IFS='|' read -r shell load show; do
  if ! command -v "$shell" > /dev/null; then
    echo "$shell is missing: its case skipped"
    continue
  fi
  got=$(cd "$root/start" && env -i HOME="$root" PATH="$pkg/usr/bin:/usr/bin:/bin" TEMP="$root/temp" \
    "$shell" -c "$load; jd pkgcase; $show" 2> "$root/err")
  [ "$got" = "$root/tree/pkgcase" ] || fail "jd in $shell from the package: in '$got', stderr: $(head -c 300 "$root/err")"
done << EOF
bash|. '$pkg/usr/share/dirpick/dirpick.sh'|pwd
zsh|. '$pkg/usr/share/dirpick/dirpick.sh'|pwd
fish|source '$pkg/usr/share/fish/vendor_functions.d/jd.fish'|pwd
fish|source '$pkg/usr/share/dirpick/jd.fish'|pwd
EOF

# An interactive fish with the package's share directory: the first directory it enters is
# recorded before any jd is typed (fish would load jd.fish, and its hook, only at the first
# jd), and jd completes.
if command -v fish > /dev/null; then
  got=$(env -i HOME="$root" PATH="$pkg/usr/bin:/usr/bin:/bin" XDG_DATA_DIRS="$pkg/usr/share" TEMP="$root/temp" \
    fish -i -c "cd '$root/start'; complete -C 'jd pkgc'" < /dev/null 2> /dev/null)
  [ "$got" = pkgcase ] || fail "an interactive fish from the package completes 'jd pkgc' as '$got'"
  for _ in $(seq 50); do
    grep -qF "$root/start" "$root/temp/dirpick.visits" 2> /dev/null && break
    sleep 0.1
  done
  grep -qF "$root/start" "$root/temp/dirpick.visits" 2> /dev/null ||
    fail "an interactive fish from the package did not record the directory it entered"
fi
# Besides the list, only the record of visits (made by the hooks of zsh and fish) and its lock.
ls "$root/temp" | grep -v -e '^Quor\$5\.00$' -e '^dirpick\.visits$' -e '^dirpick\.visits\.lock$' | grep . &&
  fail "left in TEMP"

finish_checks "$(basename "$deb")"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print "  " $6 }'
