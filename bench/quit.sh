#!/usr/bin/env bash
# The quit: from the quit request (SIGTERM, as the tray's "Quit" and a session's end both end the event loop)
# to the end of the process, once Talvo has been on screen for three seconds, so that what follows the first
# paint (the microphones followed, the updater, the model server's check, the panels) has started. A first
# start (a fresh home: the guide) and a second start (the guide done and signed in: the main window), each in
# a fresh home per round, timed by bench/map_watch; the bare Qt window in the same rounds for reference.
# Budget: Talvo ends within 1 s of the request on both starts (median), and is never killed for not ending.
# Needs DISPLAY; scripts/bench provides one.
# Usage: quit.sh <talvo binary> [rounds, default 5]
set -euo pipefail
binary=${1:?usage: quit.sh <talvo binary> [rounds]}
runs=${2:-5}
tools="$(cd "$(dirname "$binary")/../bench" && pwd)"
watch="$tools/map_watch"
bare="$tools/bare_qt_window"
[ -x "$watch" ] && [ -x "$bare" ] || { echo "quit: build map_watch and bare_qt_window first" >&2; exit 1; }
work=$(mktemp -d -p "${TALVO_BENCH_DIR:-$PWD}")
trap 'rm -rf "$work"' EXIT
declare -A quits
killed=0

# The same returning user as bench/startup.sh: the guide done and a profile stored.
returning_user() {
    local conf="$1/config/talvo/com.talvo.app.conf"
    mkdir -p "$(dirname "$conf")"
    [ -f "$conf" ] || printf '[General]\n' >"$conf"
    grep -q '^\[General\]' "$conf" || sed -i '1i [General]' "$conf"
    sed -i '/^isFirstTimeUser=/d; /^currentUserProfile=/d' "$conf"
    sed -i '/^\[General\]/a isFirstTimeUser=false\ncurrentUserProfile="@ByteArray({\\"created_at\\":\\"2024-01-01T00:00:00Z\\",\\"email\\":\\"ada@example.org\\",\\"id\\":42,\\"provider\\":\\"google\\",\\"provider_id\\":\\"g-42\\",\\"username\\":\\"ada\\"})"' "$conf"
}

quit_once() {
    local kind=$1 start=$2 home=$3 program answer ms pss rss quit
    case $kind in talvo) program=$binary ;; bare) program=$bare ;; esac
    mkdir -p "$home/config" "$home/data" "$home/cache"
    mkdir -p -m 700 "$home/run"
    if ! answer=$(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
        "$watch" --stay 3000 "$program" 2>>"$home/output-$start.log"); then
        echo "$kind: the window never appeared (see $home/output-$start.log)" >&2
        cat "$home/output-$start.log" >&2
        exit 1
    fi
    read -r ms pss rss quit <<<"$answer"
    if [ "$quit" = "-1.0" ]; then
        killed=$((killed + 1))
        quit=3000
    fi
    quits[$kind-$start]="${quits[$kind-$start]:-} $quit"
}

for i in $(seq "$runs"); do
    for kind in talvo bare; do quit_once "$kind" first "$work/$kind-home$i"; done
    returning_user "$work/talvo-home$i"
    for kind in talvo bare; do quit_once "$kind" second "$work/$kind-home$i"; done
done

median() { printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
status=0
for start in first second; do
    case $start in first) shows="the guide" ;; second) shows="the main window" ;; esac
    talvo_ms=$(median "${quits[talvo-$start]}")
    echo "quit, $start start: the bare Qt window ended $(median "${quits[bare-$start]}") ms after the request" \
        "(median of $runs:${quits[bare-$start]})"
    verdict=ok
    awk -v t="$talvo_ms" 'BEGIN {exit !(t <= 1000)}' || { verdict="OVER BUDGET"; status=1; }
    echo "quit, $start start: Talvo ($shows) ended $talvo_ms ms after the request" \
        "(median of $runs:${quits[talvo-$start]}), budget 1000 ms $verdict"
done
verdict=ok
[ "$killed" -eq 0 ] || { verdict="OVER BUDGET"; status=1; }
echo "quit: Talvo had to be killed $killed times (not ending within 3 s), budget 0 $verdict"
exit $status
