#!/usr/bin/env bash
# The updater's installer download against `curl -o` followed by `md5sum`, the same URL from nginx on
# loopback.
#
#   bench/updater/run_bench.sh [build folder, default build/release]
#
# Prints, for a file of MIB (default 100) MiB, the best of RUNS (default 3) runs of each: our throughput
# (download with the MD5 verified and the size checked) as a ratio to curl plus md5sum's (goal >= 0.8).
# Environment: MIB, RUNS, WORK_ROOT (default /tmp). Every file it makes lives in one folder under
# WORK_ROOT, removed at the end.
set -euo pipefail

BUILD=${1:-build/release}
MIB=${MIB:-100}
RUNS=${RUNS:-3}
WORK_ROOT=${WORK_ROOT:-/tmp}
BENCH=$(realpath "$BUILD/bench/updater/updater_bench")

[ -x "$BENCH" ] || { echo "missing $BENCH: cmake --preset release && cmake --build --preset release --target updater_bench" >&2; exit 1; }
command -v curl >/dev/null || apt-get install -y --no-install-recommends curl >/dev/null
source "$(dirname "$0")/../nginx.sh"

bench_work updater-bench
head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$WORK/www/qds_setup"
SIZE=$(stat -c %s "$WORK/www/qds_setup")
MD5=$(md5sum "$WORK/www/qds_setup" | cut -d' ' -f1)
nginx_start "    access_log off;" ""

now() { date +%s.%N; }
best_curl=""
best_ours=""
for ((r = 0; r < RUNS; r++)); do
    rm -f "$WORK/out/"*
    sync
    t0=$(now)
    curl -sS -o "$WORK/out/curl.bin" "$BASE/qds_setup"
    got=$(md5sum "$WORK/out/curl.bin" | cut -d' ' -f1)
    t1=$(now)
    [ "$got" = "$MD5" ] || { echo "curl: WRONG FILE" >&2; exit 1; }
    secs=$(python3 -c "print(f'{$t1 - $t0:.3f}')")
    best_curl=$(python3 -c "print(min(x for x in [$secs, ${best_curl:-1e9}]))")
    rm -f "$WORK/out/"*
    sync
    line=$("$BENCH" "$BASE/qds_setup" "$WORK/out/qds_setup" "$SIZE" "$MD5")
    secs=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
    cmp -s "$WORK/out/qds_setup" "$WORK/www/qds_setup" || { echo "ours: WRONG FILE ($line)" >&2; exit 1; }
    best_ours=$(python3 -c "print(min(x for x in [$secs, ${best_ours:-1e9}]))")
done

ratio=$(python3 -c "print(f'{$best_curl / $best_ours:.2f}')")
echo
echo "=== updater installer download, $MIB MiB over loopback from nginx, best of $RUNS ==="
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "ours $(python3 -c "print(f'{$SIZE / $best_ours / 1e6:.1f}')") MB/s (verified)," \
    "curl + md5sum $(python3 -c "print(f'{$SIZE / $best_curl / 1e6:.1f}')") MB/s; ours/theirs $ratio" \
    "(goal >= 0.8: $(python3 -c "print('ok' if $ratio >= 0.8 else 'MISSED')"))"
