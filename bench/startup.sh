#!/usr/bin/env bash
# Start-up budget: from process start to the main window shown (median of several starts, under 400 ms)
# and resident memory once it is shown (under 120 MB). Needs DISPLAY; scripts/bench provides one.
set -euo pipefail
binary=${1:?usage: startup.sh <talvo binary> [runs]}
runs=${2:-7}
work=$(mktemp -d -p "${TALVO_BENCH_DIR:-$PWD}")
trap 'rm -rf "$work"' EXIT

times=()
rss_max=0
for i in $(seq "$runs"); do
    home="$work/home$i"
    mkdir -p "$home"
    start=$(date +%s%N)
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        "$binary" >/dev/null 2>&1 &
    pid=$!
    shown=""
    for _ in $(seq 2000); do
        if xdotool search --onlyvisible --pid "$pid" --name '^Talvo$' >/dev/null 2>&1; then
            shown=$(date +%s%N)
            break
        fi
        sleep 0.002
    done
    if [ -z "$shown" ]; then
        kill "$pid" 2>/dev/null || true
        echo "run $i: the window never appeared" >&2
        exit 1
    fi
    times+=($(( (shown - start) / 1000000 )))
    sleep 1
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    [ "$rss" -gt "$rss_max" ] && rss_max=$rss
    kill "$pid"
    wait "$pid" 2>/dev/null || true
done

median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
rss_mb=$(( rss_max / 1024 ))
echo "startup: window shown after ${median} ms (median of $runs: ${times[*]}), budget 400 ms"
echo "startup: resident memory ${rss_mb} MB (largest of $runs), budget 120 MB"
status=0
[ "$median" -lt 400 ] || { echo "startup: OVER BUDGET (time)"; status=1; }
[ "$rss_mb" -lt 120 ] || { echo "startup: OVER BUDGET (memory)"; status=1; }
exit $status
