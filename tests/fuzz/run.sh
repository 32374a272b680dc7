#!/bin/sh
# Builds the libFuzzer targets with clang under AddressSanitizer and UBSan in build/fuzz and
# runs each for a bounded time on its checked-in corpus. Exits non-zero when a target finds a
# crash (the input is kept in build/fuzz/findings/<target>/).
#
#   tests/fuzz/run.sh              every target, 20 s each
#   FUZZ_SECONDS=600 tests/fuzz/run.sh fuzz_catalog   one target, ten minutes
#   FUZZ_RUNS=3000 tests/fuzz/run.sh   every target for a fixed number of inputs from a fixed
#                                      seed (FUZZ_SEED, default 1): the same inputs on every
#                                      machine, so a test run never fails by chance
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/fuzz"
seconds=${FUZZ_SECONDS:-20}
targets=${*:-"fuzz_cleanup_args fuzz_helper_args fuzz_format fuzz_catalog fuzz_machine_image"}
jobs=${FUZZ_BUILD_JOBS:-2}

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets

status=0
for t in $targets; do
  corpus="$root/tests/fuzz/corpus/$t"
  work="$build/corpus/$t"          # new inputs found in this run; the checked-in corpus stays as is
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  limit="-max_total_time=$seconds"
  [ -z "${FUZZ_RUNS:-}" ] || limit="-runs=$FUZZ_RUNS -seed=${FUZZ_SEED:-1}"
  echo "== $t ($limit)"
  # shellcheck disable=SC2086
  if ! (cd "$findings" && "$build/$t" $limit -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 "$work" "$corpus" 2>"$build/$t.log"); then
    echo "!! $t found a crash; see $build/$t.log and $findings" >&2
    tail -n 40 "$build/$t.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|cov:" "$build/$t.log" | tail -n 2
  fi
done
exit $status
