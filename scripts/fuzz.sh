#!/usr/bin/env bash
# A bounded fuzzing run of every target (built by scripts/sanitize.sh, with
# AddressSanitizer and UndefinedBehaviorSanitizer), each for a fixed time, all
# at once. Seeds: the committed corpus, the hand-made bad inputs and the sample
# maker's smaller images. The committed files are never changed; any crash,
# leak or timeout fails the run and leaves its input in build-sanitize/fuzz-findings.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz=build-sanitize/tests/fuzz
[ -x "$fuzz/fuzz_file" ] || bash scripts/sanitize.sh
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=build-sanitize/fuzz-findings
rm -rf "$findings"
mkdir -p "$findings"
targets=(file lzw roundtrip flat png jpeg webp)
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  cp tests/fuzz/corpus/$target/* "$work/$target/" 2>/dev/null || true
done
# The picture readers' seeds: the public pictures of their format, the small ones.
pictures=${TESSELLA_CORPORA_DIR:-../shared/corpora}/pictures
if [ -d "$pictures" ]; then
  find "$pictures" -name '*.png' -size -64k -exec cp {} "$work/png/" \;
  find "$pictures" \( -name '*.jpeg' -o -name '*.jpg' \) -size -64k -exec cp {} "$work/jpeg/" \;
  find "$pictures" -name '*.webp' -size -64k -exec cp {} "$work/webp/" \;
fi
build-sanitize/tools/samplegen "$work/samples" >/dev/null
find "$work/samples" -name '*.gif' -size -8k -exec cp {} "$work/file/" \;
for hex in tests/data/bad/*.hex; do
  sed 's/#.*//' "$hex" | tr -cd '0-9A-Fa-f' | /usr/bin/python3 -c \
    'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' \
    > "$work/file/$(basename "$hex" .hex).gif"
done

# Seconds per target: FUZZ_SECONDS overrides the file target's share.
file_seconds=${FUZZ_SECONDS:-300}
third=$((file_seconds / 3))
declare -A seconds=([file]=$file_seconds [lzw]=$third [roundtrip]=$third [flat]=$third [png]=$third
                   [jpeg]=$third [webp]=$third)
declare -A longest=([file]=4096 [lzw]=4096 [roundtrip]=4096 [flat]=4096 [png]=65536 [jpeg]=65536
                    [webp]=65536)
pids=()
for target in "${targets[@]}"; do
  (cd "$work" && exec "$OLDPWD/$fuzz/fuzz_$target" -max_total_time="${seconds[$target]}" \
     -max_len="${longest[$target]}" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$OLDPWD/$findings/$target-" "$work/$target") > "$work/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
    echo "fuzz_$target: ${runs:-?} runs, no finding"
  else
    echo "fuzz_$target: FINDING"
    tail -n 60 "$work/$target.log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
