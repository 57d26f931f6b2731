#!/usr/bin/env bash
# The Debian package: made with CPack, its desktop entry, metainfo and icons checked, unpacked
# into a scratch root, and the program installed there started in --pipe mode and in the
# end-to-end mode, which shows that it finds its version and its page outside the build's bundle.
# CTest runs it as: bash tests/e2e/install.test.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: install.test.sh BUILD_DIR}" && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/brinefold_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libplist3 libtbb12 libc6 libcurl libexiv2 libheif1; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for module in window imaging fetch; do
  [ -f "$root/usr/lib/brinefold/brinefold-$module.so" ] || fail "the module $module is not installed"
done
id=com.thornquillow.brinefold
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo"
for size in 16 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  [ "$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    fail "icon $icon is not $size x $size"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
for file in man/man1/brinefold.1.gz bash-completion/completions/brinefold zsh/vendor-completions/_brinefold \
  fish/vendor_completions.d/brinefold.fish; do
  [ -s "$root/usr/share/$file" ] || fail "no $file"
done

exe="$root/usr/bin/brinefold"
home="$scratch/home"
mkdir -p "$home"
answer=$(printf '{"id":1,"cmd":"env"}\n' | HOME="$home" XDG_DATA_HOME="$home/.local/share" \
  XDG_CONFIG_HOME="$home/.config" "$exe" --pipe)
echo "$answer"
[ "$(printf '%s\n' "$answer" | wc -l)" = 1 ] || fail "--pipe printed more than one line"
[[ "$answer" == "window.__bf && __bf(1, "* ]] || fail "no answer to env"
version=$(sed -n 's/^project(Brinefold VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[[ "$answer" == *"\"ver\":\"$version\""* ]] || fail "the installed program does not know its version $version"

# The end-to-end mode runs its round from inside the page, so a record with the version in
# it means the installed program loaded its page and the page reached the backend.
HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  timeout 300 "$exe" --e2e "$scratch/record.json" >"$scratch/e2e.log" 2>&1 ||
  { cat "$scratch/e2e.log" >&2; fail "the end-to-end mode failed"; }
grep -q "\"ver\":\"$version\"" "$scratch/record.json" ||
  { cat "$scratch/record.json" >&2; fail "the installed program's page did not reach its backend"; }
echo "installed package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KB"
