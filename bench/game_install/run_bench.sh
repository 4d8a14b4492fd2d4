#!/usr/bin/env bash
# Install benchmark: the full-package upgrade (the game upgrade manager with um::CGameUpgradeDirect, run by
# upgrade_runner) against nginx on loopback, beside aria2c followed by `bsdtar -xf`, one after the other in
# the same run, each from an empty folder. Two packages:
#   large  FILES files of random bytes (SIZE_MIB in all), as one zip and split into VOLUMES volumes; the
#          goal is ours at most 0.8 of (aria2c + bsdtar)
#   small  SMALL_FILES files of 1 to 8 KiB of random bytes, as one zip: where the cost per file shows (a
#          flush, an index or a record written per file, a lookup in a list per entry); the goal is at
#          most 1.0
#
#   bench/game_install/run_bench.sh [build folder, default build/release]
#
# Environment: CASES (default "large small"), SIZE_MIB (default 1024), FILES (default 20000), VOLUMES
# (volume count of the split set and aria2c's connection count, default 4), SMALL_FILES (default 100000),
# REPEAT (runs per tool and form, the median counts; default 1), WORK_ROOT (default /tmp). Files lie in
# folders of 100; the packages are made with bsdtar and served with their file list (ver.dat, which the
# manager's probe fetches). Prints for each form: our seconds (check of the file list, download,
# extraction, cleanup), aria2c's (with the sync of its package: ours is on the disk when its download
# ends) and bsdtar's, and ours / (aria2c + bsdtar). Runs rotate which side goes first. Installs Debian's
# nginx, aria2 and libarchive-tools when they are missing. Every file it makes lives in one folder under
# WORK_ROOT, removed at the end.
set -euo pipefail

BUILD=${1:-build/release}
CASES=${CASES:-large small}
SIZE_MIB=${SIZE_MIB:-1024}
FILES=${FILES:-20000}
VOLUMES=${VOLUMES:-4}
SMALL_FILES=${SMALL_FILES:-100000}
REPEAT=${REPEAT:-1}
WORK_ROOT=${WORK_ROOT:-/tmp}
RUNNER=$(realpath "$BUILD/launcher/upgraders/upgrade_runner")

[ -x "$RUNNER" ] || { echo "missing $RUNNER: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
command -v aria2c >/dev/null || apt-get install -y --no-install-recommends aria2 >/dev/null
command -v bsdtar >/dev/null || apt-get install -y --no-install-recommends libarchive-tools >/dev/null
source "$(dirname "$0")/../nginx.sh"

bench_work game-install-bench

# Makes the source tree of a case in WORK/src, its zip (and volumes) in WORK/www/packs and its file list;
# sets ZIP_SIZE and SRC_SUM.
prepare() {
    rm -rf "$WORK/src" "$WORK/www/packs" "$WORK/www/extract"
    if [ "$1" = large ]; then
        echo "making $FILES files, $SIZE_MIB MiB of random bytes"
    else
        echo "making $SMALL_FILES files of 1 to 8 KiB of random bytes"
    fi
    python3 - "$WORK/src" "$WORK/www/extract/ver.dat" "$1" "$SIZE_MIB" "$FILES" "$SMALL_FILES" <<'PY'
import hashlib, json, os, random, sys
root, ver_dat, case = sys.argv[1], sys.argv[2], sys.argv[3]
size_mib, files, small_files = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
if case == "large":
    total = size_mib * 1024 * 1024
    sizes = [total // files + (1 if i < total % files else 0) for i in range(files)]
else:
    pick = random.Random(7)
    sizes = [pick.randint(1024, 8192) for _ in range(small_files)]
records = []
for i, size in enumerate(sizes):
    relative = f"data{i // 100:04d}/file{i:06d}.bin"
    data = os.urandom(size)
    os.makedirs(os.path.join(root, os.path.dirname(relative)), exist_ok=True)
    with open(os.path.join(root, relative), "wb") as out:
        out.write(data)
    records.append({"path": relative.replace("/", "\\"), "md5": hashlib.md5(data).hexdigest(), "diff_md5": "",
                    "size": size, "status": False})
os.makedirs(os.path.dirname(ver_dat), exist_ok=True)
with open(ver_dat, "w") as out:
    json.dump({"version": "1.0.0", "ver_code": "100", "data": records}, out)
PY
    mkdir -p "$WORK/www/packs"
    (cd "$WORK/src" && bsdtar --format zip -cf "$WORK/www/packs/game.zip" .)
    ZIP_SIZE=$(stat -c %s "$WORK/www/packs/game.zip")
    split -b $(((ZIP_SIZE + VOLUMES - 1) / VOLUMES)) -d -a 3 --numeric-suffixes=1 \
        "$WORK/www/packs/game.zip" "$WORK/www/packs/game.zip."
    SRC_SUM=$(cd "$WORK/src" && find . -type f -print0 | sort -z | xargs -0 md5sum | md5sum)
}
nginx_start "" ""

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
same_tree() {
    local sum
    sum=$(cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum | md5sum)
    [ "$sum" = "$SRC_SUM" ] || { echo "WRONG TREE: $1" >&2; exit 1; }
}

# Our install of one form ("zip" or "volumes") into an empty game folder; prints its seconds.
time_ours() {
    local args=(--mode start --program "$WORK/run/app" --game "$WORK/run/games/game" --parallel 1
        --url "$BASE/packs/game.zip" --extract "$BASE/extract/" --version 1.0.0 --code 100
        --md5 "$(md5sum <"$WORK/www/packs/game.zip" | cut -d' ' -f1)" --size "$ZIP_SIZE" --timeout 3600)
    local i
    for ((i = 0; i < VOLUMES; i++)); do args+=(--domain "$BASE"); done
    if [ "$1" = volumes ]; then
        local v
        for v in "$WORK"/www/packs/game.zip.[0-9][0-9][0-9]; do
            args+=(--volume "$(basename "$v"):$(md5sum <"$v" | cut -d' ' -f1):$(stat -c %s "$v")")
        done
    fi
    rm -rf "$WORK/run"; mkdir -p "$WORK/run/app/save" "$WORK/run/games"
    sync
    local t0 t1
    t0=$(now); "$RUNNER" "${args[@]}" >>"$WORK/ours.log" 2>&1; t1=$(now)
    same_tree "$WORK/run/games/game"
    rm -rf "$WORK/run"; elapsed "$t0" "$t1"
}
# aria2c (the zip with VOLUMES connections, or the volumes side by side) and sync of what it fetched (ours is
# on the disk when its download ends), then bsdtar -xf; prints the two seconds.
time_theirs() {
    rm -rf "$WORK/out"; mkdir -p "$WORK/out/game"
    sync
    local t0 t1 t2
    t0=$(now)
    if [ "$1" = zip ]; then
        aria2c -q -x "$VOLUMES" -s "$VOLUMES" -k 1M --file-allocation=none -d "$WORK/out" -o game.zip \
            "$BASE/packs/game.zip"
        sync "$WORK/out/game.zip"  # ours is on the disk before it extracts: the same for the peer
        t1=$(now)
        bsdtar -xf "$WORK/out/game.zip" -C "$WORK/out/game"
    else
        local urls=()
        local v
        for v in "$WORK"/www/packs/game.zip.[0-9][0-9][0-9]; do urls+=("$BASE/packs/$(basename "$v")"); done
        printf '%s\n' "${urls[@]}" >"$WORK/urls.txt"
        aria2c -q -j "$VOLUMES" --file-allocation=none -d "$WORK/out" -i "$WORK/urls.txt"
        sync "$WORK"/out/game.zip.[0-9][0-9][0-9]
        t1=$(now)
        cat "$WORK"/out/game.zip.[0-9][0-9][0-9] | bsdtar -xf - -C "$WORK/out/game"
    fi
    t2=$(now)
    same_tree "$WORK/out/game"
    rm -rf "$WORK/out"; echo "$(elapsed "$t0" "$t1") $(elapsed "$t1" "$t2")"
}

median() { python3 -c "import statistics, sys; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }

declare -A ours aria tar goal count
results=()
for case in $CASES; do
    prepare "$case"
    if [ "$case" = large ]; then forms="zip volumes"; limit=0.8; files=$FILES; else forms="zip"; limit=1.0; files=$SMALL_FILES; fi
    echo "$case: $files files, zip of $ZIP_SIZE bytes; load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
    for form in $forms; do
        t_ours=(); t_aria=(); t_tar=()
        for ((r = 0; r < REPEAT; r++)); do
            if ((r % 2 == 0)); then
                echo "$case $form, run $((r + 1)) of $REPEAT: ours, then aria2c + bsdtar"
                t_ours+=("$(time_ours $form)")
                read -r a b <<<"$(time_theirs $form)"
            else
                echo "$case $form, run $((r + 1)) of $REPEAT: aria2c + bsdtar, then ours"
                read -r a b <<<"$(time_theirs $form)"
                t_ours+=("$(time_ours $form)")
            fi
            t_aria+=("$a"); t_tar+=("$b")
            echo "  ours ${t_ours[-1]} s; aria2c $a s + bsdtar $b s; load $(cut -d' ' -f1 /proc/loadavg)"
        done
        key="$case $form"
        ours[$key]=$(median "${t_ours[@]}")
        aria[$key]=$(median "${t_aria[@]}")
        tar[$key]=$(median "${t_tar[@]}")
        goal[$key]=$limit
        count[$key]="$files files, zip of $ZIP_SIZE bytes"
        results+=("$key")
    done
done

echo
echo "=== install benchmark: nginx on loopback, $VOLUMES connections or volumes, median of $REPEAT ==="
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for key in "${results[@]}"; do
    ratio=$(python3 -c "print(f'{${ours[$key]} / (${aria[$key]} + ${tar[$key]}):.2f}')")
    echo "$key (${count[$key]}): ours ${ours[$key]} s; aria2c ${aria[$key]} s + bsdtar ${tar[$key]} s;" \
        "ours/(aria2c + bsdtar) $ratio (goal <= ${goal[$key]})"
done
