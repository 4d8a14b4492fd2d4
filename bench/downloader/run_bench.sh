#!/usr/bin/env bash
# Download benchmark: the downloader against nginx on loopback, beside curl (one stream) and aria2c (-x N -s N).
#
#   bench/downloader/run_bench.sh [build folder, default build/release]
#
# Environment: SLICE_COUNTS (slice counts compared in one run, default "1 4 8"), SLICES (slices of the kill
# test and the busy-disk test, default 4), SIZE_MIB (default 1024), RATE (nginx limit_rate per connection,
# default 20m), REPEAT (runs per tool, unthrottled and throttled, the median counts; default 3), KILLS (kill
# tests, the median counts; default 5), BUSY (1: also run the busy-disk variant; default 1), WORK_ROOT
# (default /tmp). Installs Debian's nginx and aria2 when they are missing. Serves a file of random bytes,
# then prints, from one run, for each slice count: our throughput as a ratio to curl alone, to curl followed
# by sync of its file (equal durability: ours is on the disk when it ends) and to aria2c, unthrottled and
# throttled (the tools take turns, and every other run the order is reversed); our peak RSS; the bytes the
# server sent again after a SIGKILL from outside at 50 % of the file written and a restart; and, beside a
# background writer (dd with fsync in a loop), curl, curl + sync and ours again. Every file it makes lives
# in one folder under WORK_ROOT, removed at the end.
set -euo pipefail

BUILD=${1:-build/release}
SLICE_COUNTS=${SLICE_COUNTS:-1 4 8}
SLICES=${SLICES:-4}
SIZE_MIB=${SIZE_MIB:-1024}
RATE=${RATE:-20m}
REPEAT=${REPEAT:-3}
KILLS=${KILLS:-5}
BUSY=${BUSY:-1}
WORK_ROOT=${WORK_ROOT:-/tmp}
BENCH=$(realpath "$BUILD/bench/downloader/downloader_bench")
CACHE_MIB=20  # the downloader's default disk cache

[ -x "$BENCH" ] || { echo "missing $BENCH: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
command -v aria2c >/dev/null || apt-get install -y --no-install-recommends aria2 >/dev/null
command -v curl >/dev/null || apt-get install -y --no-install-recommends curl >/dev/null
source "$(dirname "$0")/../nginx.sh"

bench_work downloader-bench
echo "making a ${SIZE_MIB} MiB file of random bytes"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$WORK/www/file.bin"
SIZE=$(stat -c %s "$WORK/www/file.bin")
nginx_start "    access_log $WORK/access.log;
    log_format bytes '\$request_uri \$status \$body_bytes_sent';" "        access_log $WORK/access.log bytes;
        location /plain/ { alias $WORK/www/; }
        location /throttled/ { alias $WORK/www/; limit_rate $RATE; }"

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
same() { cmp -s "$1" "$WORK/www/file.bin" || { echo "WRONG FILE: $1" >&2; exit 1; }; }

# Each prints the seconds of one download with its tool, from process start to end, then checks the file and
# drops it. Every run starts with the disk idle (sync). Ours makes its file durable before it ends (the
# final move waits for the disk); curl and aria2c leave theirs in the page cache, so time_curl also prints
# the seconds until curl's file is on the disk (curl, then sync of the file).
time_curl() {
    local t0 t1 t2
    sync
    t0=$(now); curl -sS -o "$WORK/out/curl.bin" "$BASE/$1/file.bin"; t1=$(now)
    sync "$WORK/out/curl.bin"; t2=$(now)
    same "$WORK/out/curl.bin"; rm -f "$WORK/out/curl.bin"; echo "$(elapsed "$t0" "$t1") $(elapsed "$t0" "$t2")"
}
time_aria() {  # mode slices
    local t0 t1
    sync
    t0=$(now)
    aria2c -q -x "$2" -s "$2" -k 1M --file-allocation=none --allow-overwrite=true \
        --auto-file-renaming=false -d "$WORK/out" -o aria.bin "$BASE/$1/file.bin"
    t1=$(now)
    same "$WORK/out/aria.bin"; rm -f "$WORK/out/aria.bin"; elapsed "$t0" "$t1"
}
time_ours() {  # mode slices
    local t0 t1
    sync
    t0=$(now); "$BENCH" fetch "$BASE/$1/file.bin" "$WORK/out/ours.bin" "$2" >>"$WORK/ours.log"; t1=$(now)
    same "$WORK/out/ours.bin"; rm -f "$WORK/out/ours.bin"; elapsed "$t0" "$t1"
}
# MB/s (10^6 bytes per second) of the median of `count` runs of a tool, the tools taking turns.
median_mbps() { python3 -c "import statistics, sys; print(f'{$SIZE / statistics.median(map(float, sys.argv[1:])) / 1e6:.1f}')" "$@"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
declare -A ours curl curl_sync aria
for mode in plain throttled; do
    count=$REPEAT
    t_curl=(); t_curl_sync=()
    declare -A t_aria=() t_ours=()
    for ((i = 0; i < count; i++)); do
        if ((i % 2 == 0)); then
            echo "$mode, run $((i + 1)) of $count: curl, then aria2c and ours with $SLICE_COUNTS slices"
            read -r a b <<<"$(time_curl $mode)"
            t_curl+=("$a"); t_curl_sync+=("$b")
            for n in $SLICE_COUNTS; do
                t_aria[$n]+=" $(time_aria $mode "$n")"
                t_ours[$n]+=" $(time_ours $mode "$n")"
            done
        else
            echo "$mode, run $((i + 1)) of $count: ours and aria2c with $SLICE_COUNTS slices, then curl"
            for n in $SLICE_COUNTS; do
                t_ours[$n]+=" $(time_ours $mode "$n")"
                t_aria[$n]+=" $(time_aria $mode "$n")"
            done
            read -r a b <<<"$(time_curl $mode)"
            t_curl+=("$a"); t_curl_sync+=("$b")
        fi
    done
    echo "  seconds: curl ${t_curl[*]} (on disk ${t_curl_sync[*]})"
    curl[$mode]=$(median_mbps "${t_curl[@]}")
    curl_sync[$mode]=$(median_mbps "${t_curl_sync[@]}")
    for n in $SLICE_COUNTS; do
        echo "  seconds with $n slices: aria2c${t_aria[$n]}; ours${t_ours[$n]}"
        # shellcheck disable=SC2086
        aria[$mode,$n]=$(median_mbps ${t_aria[$n]})
        # shellcheck disable=SC2086
        ours[$mode,$n]=$(median_mbps ${t_ours[$n]})
    done
    unset t_aria t_ours
done

# SIGKILL from outside at 50 % of the file written (by its allocated blocks), then a restart that resumes
# from the index; nginx's log tells the bytes sent in both runs.
kill_once() {
    : >"$WORK/access.log"
    rm -f "$WORK/out/ours.bin" "$WORK/out/ours.bin.tmp" "$WORK/out/ours.bin.dlindex"
    "$BENCH" fetch "$BASE/plain/file.bin" "$WORK/out/ours.bin" "$SLICES" >>"$WORK/ours.log" 2>&1 &
    local pid=$!
    local written
    written=$(python3 - "$WORK/out/ours.bin.tmp" "$pid" <<'PY'
import os, signal, sys, time
temp, pid = sys.argv[1], int(sys.argv[2])
while True:
    try:
        st = os.stat(temp)
        if st.st_size > 0 and st.st_blocks * 512 * 2 >= st.st_size:
            os.kill(pid, signal.SIGKILL)
            print(st.st_blocks * 512)
            break
    except FileNotFoundError:
        pass
    time.sleep(0.0005)
PY
)
    wait "$pid" 2>/dev/null || true
    local kept sent_before sent_after
    kept=$("$BENCH" kept "$WORK/out/ours.bin" | sed -n 's/^kept=//p')
    sent_before=$(awk '{ s += $3 } END { print s + 0 }' "$WORK/access.log")
    : >"$WORK/access.log"
    "$BENCH" fetch "$BASE/plain/file.bin" "$WORK/out/ours.bin" "$SLICES" >>"$WORK/ours.log"
    same "$WORK/out/ours.bin"
    sent_after=$(awk '{ s += $3 } END { print s + 0 }' "$WORK/access.log")
    rm -f "$WORK/out/ours.bin"
    echo "$written $kept $((sent_before + sent_after - SIZE))"
}
kill_lost=(); kill_again=()
for ((k = 0; k < KILLS; k++)); do
    read -r written kept again <<<"$(kill_once)"
    echo "kill $((k + 1)) of $KILLS: written $written, index kept $kept, sent again $again"
    kill_lost+=("$((written - kept))"); kill_again+=("$again")
done
median_int() { python3 -c "import statistics, sys; print(int(statistics.median(map(int, sys.argv[1:]))))" "$@"; }

# The busy disk: a writer that flushes 256 MiB at a time, without end, beside curl and ours.
if [ "$BUSY" = 1 ]; then
    (while :; do dd if=/dev/zero of="$WORK/busy.bin" bs=1M count=256 conv=fsync status=none; done) &
    busy_pid=$!
    t_bcurl=(); t_bcurl_sync=(); t_bours=()
    for ((i = 0; i < REPEAT; i++)); do
        echo "busy disk, run $((i + 1)) of $REPEAT"
        if ((i % 2 == 0)); then
            read -r a b <<<"$(time_curl plain)"; t_bours+=("$(time_ours plain "$SLICES")")
        else
            t_bours+=("$(time_ours plain "$SLICES")"); read -r a b <<<"$(time_curl plain)"
        fi
        t_bcurl+=("$a"); t_bcurl_sync+=("$b")
    done
    kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
    rm -f "$WORK/busy.bin"
    echo "  busy seconds: curl ${t_bcurl[*]} (on disk ${t_bcurl_sync[*]}); ours ${t_bours[*]}"
fi

mib() { python3 -c "print(f'{$1 / 1048576:.1f}')"; }
peak_rss=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$WORK/ours.log" | sort -n | tail -n 1)
echo
echo "=== downloader benchmark: ${SIZE_MIB} MiB over loopback from nginx, $SLICE_COUNTS slices (kill test $SLICES) ==="
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for mode in plain throttled; do
    label=$([ $mode = plain ] && echo "unthrottled" || echo "limit_rate $RATE per connection")
    echo "$label: curl ${curl[$mode]} MB/s, curl + sync ${curl_sync[$mode]} MB/s"
    for n in $SLICE_COUNTS; do
        echo "  $n slices: ours ${ours[$mode,$n]} MB/s, aria2c ${aria[$mode,$n]} MB/s;" \
            "ours/curl $(ratio "${ours[$mode,$n]}" "${curl[$mode]}"), ours/(curl + sync)" \
            "$(ratio "${ours[$mode,$n]}" "${curl_sync[$mode]}"), ours/aria2c $(ratio "${ours[$mode,$n]}" "${aria[$mode,$n]}")"
    done
done
echo "peak RSS of ours: $(mib $((peak_rss * 1024))) MiB (disk cache $CACHE_MIB MiB; goal <= $((CACHE_MIB + 32)) MiB)"
echo "SIGKILL from outside at 50 % written, median of $KILLS: written but not in the index" \
    "$(mib "$(median_int "${kill_lost[@]}")") MiB; sent again by nginx $(mib "$(median_int "${kill_again[@]}")") MiB" \
    "(includes what sat in socket buffers; goal <= 8 MiB)"
if [ "$BUSY" = 1 ]; then
    bc=$(median_mbps "${t_bcurl[@]}"); bcs=$(median_mbps "${t_bcurl_sync[@]}"); bo=$(median_mbps "${t_bours[@]}")
    echo "busy disk (dd with fsync beside): curl $bc MB/s, curl + sync $bcs MB/s, ours ($SLICES slices) $bo MB/s;" \
        "ours/curl $(ratio "$bo" "$bc"), ours/(curl + sync) $(ratio "$bo" "$bcs") (goal >= 1.0)"
fi
