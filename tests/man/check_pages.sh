#!/usr/bin/env bash
# The manual pages render without a single warning, in groff's typesetter and
# terminal devices and through man(1) itself, and the page of tessella names
# every option its help lists.
#   check_pages.sh TESSELLA_BINARY PAGE...
set -uo pipefail
tessella=$1
shift
failed=0

for page in "$@"; do
  for render in "groff -man -ww -z" "groff -man -ww -z -Tutf8" \
                "man --warnings -E UTF-8 -l"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 $render "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "$render $page:"
      echo "$warnings"
      failed=1
    fi
  done
done

# Every option row of the help ("    /NAME ...") must have its entry in the page.
page=$(dirname "$1")/tessella.1
options=$("$tessella" --help </dev/null 2>/dev/null | sed -n 's|^ *\(/[A-Za-z]\{2,\}\).*|\1|p')
if [ -z "$options" ]; then
  echo "no option rows found in the help of $tessella"
  failed=1
fi
for option in $options; do
  if ! grep -Eq "^\.(B|BI|BR) ${option}( |=|\$)" "$page"; then
    echo "$page has no entry for $option"
    failed=1
  fi
done
exit $failed
