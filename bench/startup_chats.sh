#!/usr/bin/env bash
# Stored chats at start-up, seen from outside the process: from exec to the log line that lists the stored
# chats, on a second start (the chats' index already written by a first one), with 10,000 chats against an
# empty chats folder, interleaved, median of several rounds. Budget: the chats add under 100 ms. Needs DISPLAY
# and bench_chat_loading (built beside the binary) to write the chats.
# Usage: startup_chats.sh <talvo binary> [rounds, default 7] [chat count, default 10000]
set -euo pipefail
binary=${1:?usage: startup_chats.sh <talvo binary> [rounds] [chats]}
runs=${2:-7}
count=${3:-10000}
generator="$(dirname "$binary")/../bench/bench_chat_loading"
work=$(mktemp -d -p "${TALVO_BENCH_DIR:-$PWD}")
trap 'rm -rf "$work"' EXIT

last_ms=0
now_ns() { date +%s%N; }

# Starts Talvo in the home and sets last_ms to the milliseconds from exec to the line listing the chats.
start_once() {
    local home=$1 expected=$2
    local log="$home/output.log"
    : >"$log"
    local start pid listed=""
    start=$(now_ns)
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/run" "$binary" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 5000); do
        if grep -q "Loading $expected new local chats" "$log"; then
            listed=$(now_ns)
            break
        fi
        sleep 0.002
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ -z "$listed" ]; then
        echo "the chats were never listed (see $log)" >&2
        exit 1
    fi
    last_ms=$(((listed - start) / 1000000))
}

for kind in empty full; do
    home="$work/$kind"
    mkdir -p "$home/config" "$home/data/Talvo/LocalChats" "$home/cache"
    mkdir -p -m 700 "$home/run"
done
"$generator" --generate "$work/full/data/Talvo/LocalChats" "$count"
# The first start of each writes what a second start finds: the settings and, for the chats, their index.
start_once "$work/empty" 0
start_once "$work/full" "$count"

empty=()
full=()
for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then
        start_once "$work/empty" 0
        empty+=("$last_ms")
        start_once "$work/full" "$count"
        full+=("$last_ms")
    else
        start_once "$work/full" "$count"
        full+=("$last_ms")
        start_once "$work/empty" 0
        empty+=("$last_ms")
    fi
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
empty_ms=$(median "${empty[@]}")
full_ms=$(median "${full[@]}")
added=$((full_ms - empty_ms))
echo "startup with chats: no chats listed after $empty_ms ms (median of $runs: ${empty[*]})"
echo "startup with chats: $count chats listed after $full_ms ms (median of $runs: ${full[*]})"
echo "startup with chats: $count chats add $added ms on a second start, budget 100 ms"
[ "$added" -lt 100 ] || { echo "startup with chats: OVER BUDGET"; exit 1; }
