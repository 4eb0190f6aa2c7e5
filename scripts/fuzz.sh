#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and UBSan in their own
# build folder, then runs each for a bounded time on a copy of its seed corpus.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Fails when any target finds a crash, a leak or undefined behaviour; the input that did it is
# kept in <build>/artifacts/<target>/ and belongs in the normal tests as a regression case.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="${TAVRINE_FUZZ_BUILD_DIR:-$here/build-fuzz}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_http_request fuzz_mcp_messages fuzz_loopback_reply fuzz_docx_text fuzz_prompt_segments fuzz_zip_names)
fi

# clang and its libFuzzer runtime, from Debian; not needed by the normal build.
need=()
command -v clang++ >/dev/null || need+=(clang)
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  "$here/scripts/install-deps.sh"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DTAVRINE_FUZZ=ON -DTAVRINE_BUILD_GUI=OFF -DTAVRINE_BUILD_TESTS=OFF -DTAVRINE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
summary=""
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"      # grows while fuzzing; the seeds in the tree stay as they are
  artifacts="$build/artifacts/$target/"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # Inputs kept from earlier runs stay for inspection; only this run's findings count.
  stamp="$build/logs/$target.started"
  touch "$stamp"
  echo "== $target: ${seconds}s"
  set +e
  "$build/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" "$here/tests/fuzz/corpus/$target" >"$log" 2>&1
  status=$?
  set -e
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  ft="$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  found="$(find "$artifacts" -maxdepth 1 -type f -newer "$stamp" | wc -l)"
  line="$target: exit $status, ${runs:-?} runs, cov ${cov:-?}, ft ${ft:-?}, corpus $(ls -A "$corpus" | wc -l), artifacts $found"
  echo "$line"
  summary+="$line"$'\n'
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed+=("$target")
    tail -40 "$log"
  fi
done
echo
printf '%s' "$summary"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
echo "no crash in ${#targets[@]} targets"
