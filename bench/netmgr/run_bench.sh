#!/usr/bin/env bash
# NetMgr benchmark against nginx on loopback, beside curl fetching the same URLs in one run.
#
#   bench/netmgr/run_bench.sh [build folder, default build/release]
#
# Prints, from one run:
#   - a DownloadList of COUNT (default 200) files of 64 KiB: our seconds as a ratio to curl's (goal <= 1.5);
#   - one file of BIG_MIB (default 256) MiB: our throughput as a ratio to curl's (goal >= 0.8);
#   - SelectDownloadUrl of 100,000 URLs on 8 threads against PULIB::ReplaceUrlHost alone (goal <= 3).
# Environment: COUNT, BIG_MIB, WORK_ROOT (default /tmp). Installs Debian's nginx when it is missing. Every
# file it makes lives in one folder under WORK_ROOT, removed at the end.
set -euo pipefail

BUILD=${1:-build/release}
COUNT=${COUNT:-200}
BIG_MIB=${BIG_MIB:-256}
WORK_ROOT=${WORK_ROOT:-/tmp}
BENCH=$(realpath "$BUILD/bench/netmgr/netmgr_bench")

[ -x "$BENCH" ] || { echo "missing $BENCH: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
command -v curl >/dev/null || apt-get install -y --no-install-recommends curl >/dev/null
source "$(dirname "$0")/../nginx.sh"

bench_work netmgr-bench
mkdir -p "$WORK/www/small"
echo "making $COUNT files of 64 KiB and one of $BIG_MIB MiB"
for ((i = 0; i < COUNT; i++)); do head -c 65536 /dev/urandom >"$WORK/www/small/f$i.bin"; done
head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom >"$WORK/www/big.bin"
SIZE=$(stat -c %s "$WORK/www/big.bin")
nginx_start "    access_log off;
    keepalive_requests 10000;" ""

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
seconds_of() { sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# The list: curl gets every URL in one process (one connection, reused), NetMgr one DownloadList.
: >"$WORK/list.cfg"
for ((i = 0; i < COUNT; i++)); do
    printf 'url = "%s/small/f%d.bin"\noutput = "%s/out/curl_f%d.bin"\n' "$BASE" "$i" "$WORK" "$i" >>"$WORK/list.cfg"
done
sync
t0=$(now); curl -sS -K "$WORK/list.cfg"; t1=$(now)
curl_list=$(elapsed "$t0" "$t1")
rm -f "$WORK"/out/*
sync
ours_list=$("$BENCH" list "$BASE/small" "$COUNT" "$WORK/out" | seconds_of)
for ((i = 0; i < COUNT; i++)); do cmp -s "$WORK/out/f$i.bin" "$WORK/www/small/f$i.bin" || { echo "WRONG FILE f$i" >&2; exit 1; }; done
rm -f "$WORK"/out/*

# The big file.
sync
t0=$(now); curl -sS -o "$WORK/out/curl.bin" "$BASE/big.bin"; t1=$(now)
curl_big=$(elapsed "$t0" "$t1")
rm -f "$WORK/out/curl.bin"
sync
ours_big=$("$BENCH" file "$BASE/big.bin" "$WORK/out/ours.bin" | seconds_of)
cmp -s "$WORK/out/ours.bin" "$WORK/www/big.bin" || { echo "WRONG FILE big.bin" >&2; exit 1; }
rm -f "$WORK/out/ours.bin"

select_line=$("$BENCH" select 100000 8)

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
verdict() { python3 -c "print('ok' if $1 else 'MISSED')"; }
list_ratio=$(ratio "$ours_list" "$curl_list")
big_ratio=$(ratio "$curl_big" "$ours_big")  # throughput ours / curl = time curl / time ours
select_ratio=$(sed -n 's/.*ratio=\([0-9.]*\).*/\1/p' <<<"$select_line")
echo
echo "=== NetMgr benchmark over loopback from nginx ==="
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "list of $COUNT x 64 KiB: ours ${ours_list} s, curl ${curl_list} s; ours/curl $list_ratio" \
    "(goal <= 1.5: $(verdict "$list_ratio <= 1.5"))"
echo "one file of $BIG_MIB MiB: ours $(python3 -c "print(f'{$SIZE / $ours_big / 1e6:.1f}')") MB/s," \
    "curl $(python3 -c "print(f'{$SIZE / $curl_big / 1e6:.1f}')") MB/s; ours/curl $big_ratio" \
    "(goal >= 0.8: $(verdict "$big_ratio >= 0.8"))"
echo "SelectDownloadUrl x 100000 on 8 threads: $select_line (goal <= 3: $(verdict "$select_ratio <= 3"))"
