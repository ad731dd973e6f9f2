#!/usr/bin/env bash
# Start-up: from exec to the first window mapped, for a first start (a fresh home) and a second start (the same
# home again), median of several rounds, and resident memory once the window is shown. When CopyQ is installed
# it starts in the same rounds, interleaved with Talvo (the order swaps every round), so that the machine's
# load falls on both alike, and Talvo's times are given as a ratio of CopyQ's. Budgets: at most 0.75 times
# CopyQ on both starts, under 200 ms on a quiet machine, under 120 MB resident. Needs DISPLAY; scripts/bench
# provides one. Usage: startup.sh <talvo binary> [rounds, default 7]
set -euo pipefail
binary=${1:?usage: startup.sh <talvo binary> [rounds]}
runs=${2:-7}
work=$(mktemp -d -p "${TALVO_BENCH_DIR:-$PWD}")
trap 'rm -rf "$work"' EXIT

copyq=$(command -v copyq || true)
declare -A times
last_ms=0
rss_max=0

now_ns() { date +%s%N; }

# Starts a program in its own home and sets last_ms to the milliseconds from exec to its first window on screen.
# Without a tray (as under a bare X server) CopyQ shows its window only with its tray turned off.
start_once() {
    local kind=$1 home=$2
    mkdir -p "$home/config" "$home/data" "$home/cache"
    mkdir -p -m 700 "$home/run"
    if [ "$kind" = copyq ]; then
        mkdir -p "$home/config/copyq"
        [ -f "$home/config/copyq/copyq.conf" ] || printf '[Options]\ndisable_tray=true\n' >"$home/config/copyq/copyq.conf"
    fi
    local program=$binary
    [ "$kind" = copyq ] && program=$copyq
    local start pid shown=""
    start=$(now_ns)
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/run" "$program" >>"$home/output.log" 2>&1 &
    pid=$!
    for _ in $(seq 3000); do
        if xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then
            shown=$(now_ns)
            break
        fi
        sleep 0.002
    done
    if [ -z "$shown" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        echo "$kind: the window never appeared (see $home/output.log)" >&2
        return 1
    fi
    if [ "$kind" = talvo ]; then
        sleep 1
        local rss
        rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
        [ "$rss" -gt "$rss_max" ] && rss_max=$rss
    else
        sleep 0.3
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    last_ms=$(((shown - start) / 1000000))
}

kinds=(talvo)
[ -n "$copyq" ] && kinds+=(copyq)
for i in $(seq "$runs"); do
    order=("${kinds[@]}")
    if [ $((i % 2)) -eq 0 ] && [ ${#kinds[@]} -eq 2 ]; then order=(copyq talvo); fi
    for start in first second; do
        for kind in "${order[@]}"; do
            start_once "$kind" "$work/$kind-home$i"
            times[$kind-$start]="${times[$kind-$start]:-} $last_ms"
        done
    done
done

median() { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

status=0
for start in first second; do
    talvo_ms=$(median "${times[talvo-$start]}")
    echo "startup, $start start: Talvo's window mapped after $talvo_ms ms (median of $runs:${times[talvo-$start]})," \
        "budget 200 ms on a quiet machine"
    [ "$talvo_ms" -lt 200 ] || { echo "startup, $start start: OVER BUDGET (time)"; status=1; }
    if [ -n "$copyq" ]; then
        copyq_ms=$(median "${times[copyq-$start]}")
        ratio=$(awk -v t="$talvo_ms" -v c="$copyq_ms" 'BEGIN {printf "%.2f", t / c}')
        echo "startup, $start start: CopyQ's window mapped after $copyq_ms ms (median of $runs:${times[copyq-$start]});" \
            "Talvo takes ${ratio}x CopyQ's time, budget 0.75x"
        awk -v r="$ratio" 'BEGIN {exit !(r <= 0.75)}' || { echo "startup, $start start: OVER BUDGET (ratio)"; status=1; }
    fi
done
rss_mb=$((rss_max / 1024))
echo "startup: resident memory ${rss_mb} MB (largest of Talvo's starts), budget 120 MB"
[ "$rss_mb" -lt 120 ] || { echo "startup: OVER BUDGET (memory)"; status=1; }
exit $status
