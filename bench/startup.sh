#!/usr/bin/env bash
# Start-up, side by side with a bare Qt Widgets window (one label: bench/bare_qt_window, the floor of any Qt
# program): from exec to the first window of at least 64 px that the X server maps, taken from its map events
# by bench/map_watch, for a first start (a fresh home: the first-run guide) and a second start (the same home,
# the guide done and signed in: the main window with its sections). The programs start in turn, round by
# round, in an order that rotates every round, so that the machine's load falls on all alike; the figures are
# medians. CopyQ, when installed, starts in the same rounds for reference. Talvo's own timestamps (exec to
# `main`, to the QApplication, to the first paint) are given as medians too, to show where its time goes.
# Budgets: Talvo at most 1.5 times the bare window on both starts; the second start no slower than the first;
# under 120 MB resident. Needs DISPLAY; scripts/bench provides one.
# Usage: startup.sh <talvo binary> [rounds, default 7]
set -euo pipefail
# As on a desktop, a session bus answers what the programs ask at start (Qt's platform theme, Talvo's tray and
# accessibility bus): without one, each start would first try to launch a bus of its own.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
    exec dbus-run-session -- "$0" "$@"
fi
binary=${1:?usage: startup.sh <talvo binary> [rounds]}
runs=${2:-7}
tools="$(cd "$(dirname "$binary")/../bench" && pwd)"
watch="$tools/map_watch"
bare="$tools/bare_qt_window"
[ -x "$watch" ] && [ -x "$bare" ] || { echo "startup: build map_watch and bare_qt_window first" >&2; exit 1; }
work=$(mktemp -d -p "${TALVO_BENCH_DIR:-$PWD}")
trap 'rm -rf "$work"' EXIT

copyq=$(command -v copyq || true)
declare -A times pss marks
rss_max=0
marks_seen=()

# A returning user: the guide done and a profile stored (as Talvo stores it, so that the start finds nothing
# to rewrite), so the second start opens the main window.
returning_user() {
    local conf="$1/config/talvo/com.talvo.app.conf"
    mkdir -p "$(dirname "$conf")"
    [ -f "$conf" ] || printf '[General]\n' >"$conf"
    grep -q '^\[General\]' "$conf" || sed -i '1i [General]' "$conf"
    sed -i '/^isFirstTimeUser=/d; /^currentUserProfile=/d' "$conf"
    sed -i '/^\[General\]/a isFirstTimeUser=false\ncurrentUserProfile="@ByteArray({\\"created_at\\":\\"2024-01-01T00:00:00Z\\",\\"email\\":\\"ada@example.org\\",\\"id\\":42,\\"provider\\":\\"google\\",\\"provider_id\\":\\"g-42\\",\\"username\\":\\"ada\\"})"' "$conf"
}

# Starts a program in its own home and adds its time from exec to its first mapped window.
start_once() {
    local kind=$1 start=$2 home=$3
    mkdir -p "$home/config" "$home/data" "$home/cache"
    mkdir -p -m 700 "$home/run"
    local program=() stay=300
    case $kind in
    talvo) program=("$binary") stay=1000 ;;
    bare) program=("$bare") ;;
    copyq)
        # Without a tray (as under a bare X server) CopyQ shows its window only with its tray turned off.
        mkdir -p "$home/config/copyq"
        [ -f "$home/config/copyq/copyq.conf" ] || printf '[Options]\ndisable_tray=true\n' >"$home/config/copyq/copyq.conf"
        program=("$copyq")
        ;;
    esac
    local log="$home/output-$start.log" answer
    if ! answer=$(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
        "$watch" --stay "$stay" "${program[@]}" 2>>"$log"); then
        echo "$kind: the window never appeared (see $log)" >&2
        cat "$log" >&2
        exit 1
    fi
    read -r ms pss_kib rss_kib _ <<<"$answer"
    times[$kind-$start]="${times[$kind-$start]:-} $ms"
    pss[$kind-$start]="${pss[$kind-$start]:-} $pss_kib"
    if [ "$kind" = talvo ]; then
        [ "$rss_kib" -gt "$rss_max" ] && rss_max=$rss_kib
        local what at
        while IFS='|' read -r what at; do
            [ -n "${marks[$start-$what]:-}" ] || marks_seen+=("$start-$what")
            marks[$start-$what]="${marks[$start-$what]:-} $at"
        done < <(sed -n 's/^startup trace: \(.*\) at \([0-9.]*\) ms$/\1|\2/p' "$log")
    fi
}

kinds=(talvo bare)
[ -n "$copyq" ] && kinds+=(copyq)
for i in $(seq "$runs"); do
    # Each round starts another program first.
    shift_by=$(((i - 1) % ${#kinds[@]}))
    order=("${kinds[@]:$shift_by}" "${kinds[@]:0:$shift_by}")
    for kind in "${order[@]}"; do start_once "$kind" first "$work/$kind-home$i"; done
    returning_user "$work/talvo-home$i"
    for kind in "${order[@]}"; do start_once "$kind" second "$work/$kind-home$i"; done
done

median() { printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A names=([talvo]="Talvo" [bare]="the bare Qt window" [copyq]="CopyQ")

status=0
for start in first second; do
    case $start in first) shows="the guide" ;; second) shows="the main window" ;; esac
    talvo_ms=$(median "${times[talvo-$start]}")
    bare_ms=$(median "${times[bare-$start]}")
    ratio=$(awk -v t="$talvo_ms" -v b="$bare_ms" 'BEGIN {printf "%.2f", t / b}')
    for kind in "${kinds[@]}"; do
        echo "startup, $start start: ${names[$kind]}: window mapped after $(median "${times[$kind-$start]}") ms" \
            "(median of $runs:${times[$kind-$start]}), PSS $(($(median "${pss[$kind-$start]}") / 1024)) MB"
    done
    verdict=ok
    awk -v r="$ratio" 'BEGIN {exit !(r <= 1.5)}' || { verdict="OVER BUDGET"; status=1; }
    echo "startup, $start start: Talvo ($shows) takes ${ratio}x the bare window's time, budget 1.5x $verdict"
    for key in "${marks_seen[@]}"; do
        [[ "$key" == "$start-"* ]] || continue
        echo "startup, $start start: Talvo's ${key#"$start"-} at $(median "${marks[$key]}") ms (median)"
    done
done
first_ms=$(median "${times[talvo-first]}")
second_ms=$(median "${times[talvo-second]}")
verdict=ok
awk -v f="$first_ms" -v s="$second_ms" 'BEGIN {exit !(s <= f)}' || { verdict="OVER BUDGET"; status=1; }
echo "startup: Talvo's second start takes $second_ms ms, its first $first_ms ms: budget no slower $verdict"
rss_mb=$((rss_max / 1024))
echo "startup: resident memory ${rss_mb} MB (largest of Talvo's starts), budget 120 MB"
[ "$rss_mb" -lt 120 ] || { echo "startup: OVER BUDGET (memory)"; status=1; }
exit $status
