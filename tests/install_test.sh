#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs what was installed, as a user would:
# the password is set, a session opens an account and lists it, the checker finds the file
# clean, quendavor-db runs, and the manual pages render. Then builds the Debian package and looks inside.
#   tests/install_test.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
prefix=$(mktemp -d /tmp/quendavor-install-XXXXXX)
work=$(mktemp -d /tmp/quendavor-install-run-XXXXXX)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/quendavor bin/quendavor-passwd bin/quendavor-check bin/quendavor-journal \
            bin/quendavor-db share/man/man1/quendavor.1 share/man/man1/quendavor-passwd.1 \
            share/man/man1/quendavor-check.1 share/man/man1/quendavor-journal.1 \
            share/man/man1/quendavor-db.1; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
export QUENDAVOR_CONFIG=$work/config
echo "Installed-1" | "$prefix/bin/quendavor-passwd" >/dev/null
echo "delay_ns_per_count = 0" >>"$QUENDAVOR_CONFIG"
cd "$work"
out=$(printf 'Installed-1 1 12/25/2026 7 Ana 5/6/2000 26 Iloilo 777 9190000000 100 saving 1 6 0' |
      "$prefix/bin/quendavor")
grep -q "Account created successfully!" <<<"$out" || { echo "no account was created"; exit 1; }
grep -qF $'     7\t        Ana\t\t\t    Iloilo\t\t9190000000' <<<"$out" || { echo "not listed"; exit 1; }
[ "$(cat record.dat)" = "7 Ana 5/6/2000 26 Iloilo 777 9190000000.000000 saving 100.000000 12/25/2026" ] ||
  { echo "record.dat: $(cat record.dat)"; exit 1; }
"$prefix/bin/quendavor-check" >/dev/null || { echo "the checker did not find the file clean"; exit 1; }
"$prefix/bin/quendavor-journal" verify >/dev/null || { echo "the journal does not verify"; exit 1; }
"$prefix/bin/quendavor-db" --help | grep -q "quendavor-db .*import FILE" ||
  { echo "quendavor-db does not run"; exit 1; }
for page in quendavor quendavor-passwd quendavor-check quendavor-journal quendavor-db; do
  MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>&1 | grep -q "^NAME" ||
    { echo "$page.1 does not render"; exit 1; }
done
if command -v dpkg-deb >/dev/null; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
  deb=$(ls "$work"/package/*.deb)
  dpkg-deb -f "$deb" Depends | grep -q "libcrypt1" || { echo "the package does not need libcrypt1"; exit 1; }
  dpkg-deb -f "$deb" Depends | grep -q "libxxhash0" || { echo "the package does not need libxxhash0"; exit 1; }
  dpkg-deb -f "$deb" Depends | grep -q "libpq5" || { echo "the package does not need libpq5"; exit 1; }
  dpkg-deb -f "$deb" Depends | grep -q "libssl3" || { echo "the package does not need libssl3"; exit 1; }
  dpkg-deb -c "$deb" >"$work/contents"
  for file in ./usr/bin/quendavor ./usr/bin/quendavor-passwd ./usr/bin/quendavor-db \
              ./usr/share/man/man1/quendavor.1 ./usr/share/man/man1/quendavor-db.1; do
    grep -q " $file\$" "$work/contents" || { echo "not in the package: $file"; exit 1; }
  done
fi
echo "installed and ran"
