#!/usr/bin/env bash
# An installed tree works from anywhere: `cmake --install` lays out bin/,
# share/tessella/ and share/man/man1/, and the installed tessella, run from
# another directory (and through a link), finds its look-up table in
# ../share/tessella/ and writes the same sheet as the built one.
#   install_tree.sh BUILD_DIR SAMPLEGEN
set -euo pipefail
build=$(cd "$1" && pwd)
samplegen=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# cmake --install lists what it laid out in the build folder; the list of
# this test's own tree is dropped with it, a list from an earlier install kept.
manifest=$build/install_manifest.txt
[ -e "$manifest" ] || trap 'rm -rf "$work" "$manifest"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/tessella bin/speclist share/tessella/tessella.lut \
            share/man/man1/tessella.1 share/man/man1/speclist.1; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
[ ! -e "$prefix/bin/tessella.lut" ] || { echo "the table is also installed in bin/"; exit 1; }

"$samplegen" "$work/samples" >/dev/null
names=$(cd "$work/samples" && ls | head -n 9 | sed "s|^|$work/samples/|")

# One sheet from a directory that holds no table, by a given program.
sheet_by() {
  local program=$1 into=$2
  mkdir -p "$into"
  (cd "$into" && echo "$names" | "$program" tiles >/dev/null) || return $?
  find "$into" -maxdepth 1 -iname 'tiles.gif'
}

reference=$(sheet_by "$build/tessella/tessella" "$work/built")
installed=$(sheet_by "$prefix/bin/tessella" "$work/installed") ||
  { echo "the installed tessella failed with status $?"; exit 1; }
[ -n "$installed" ] || { echo "the installed tessella wrote no sheet"; exit 1; }
cmp "$reference" "$installed"

mkdir "$work/elsewhere"
ln -s "$prefix/bin/tessella" "$work/elsewhere/tessella"
linked=$(sheet_by "$work/elsewhere/tessella" "$work/linked") ||
  { echo "tessella through a link failed with status $?"; exit 1; }
cmp "$reference" "$linked"

# Without the installed table the same run must fail: it was that table that was found.
rm "$prefix/share/tessella/tessella.lut"
status=0
message=$(cd "$work" && echo "$names" | "$prefix/bin/tessella" missing 2>&1) || status=$?
[ "$status" -eq 1 ] || { echo "status $status without the table, expected 1"; exit 1; }
grep -q "Can't open LUT file, tessella.lut" <<<"$message" ||
  { echo "no LUT message without the table:"; echo "$message"; exit 1; }
echo "installed tree: sheets identical, the table found in share/tessella"
