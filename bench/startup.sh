#!/usr/bin/env bash
# Start-up on the desktop people have, side by side with a bare Qt Widgets window (one label:
# bench/bare_qt_window, the floor of any Qt program): from exec to the first window of at least 64 px that the
# X server maps, taken from its map events by bench/map_watch, for a first start (a fresh home: the first-run
# guide) and a second start (the same home, the guide done and signed in: the main window with its sections).
# The desktop is the one the end-to-end tests start, made here on a display and a session bus of its own: an
# X server with a window manager (openbox), a tray (an XEmbed tray, trayer, and a StatusNotifier host with its
# watcher where they are installed), the Secret Service (an unlocked login keyring) and the accessibility bus
# switched on. The programs start in turn, round by round, in an order that rotates every round, so that the
# machine's load falls on all alike; the figures are medians, printed with the load. CopyQ, when installed,
# starts in the same rounds for reference. Talvo's own steps (exec to `main`, the application object, the
# window built and shown, the first paint) are printed beside the times, as medians.
# Budgets: Talvo's window mapped within 1.5 times the bare window's time on both starts; on the second start
# the first paint within 100 ms of the window being shown; the second start no slower than the first; under
# 120 MB resident.
# Usage: startup.sh <talvo binary> [rounds, default 7]
# TALVO_BENCH_WM=0, TALVO_BENCH_TRAY=none|xembed|sni and TALVO_BENCH_A11Y=0 leave out a part of the desktop,
# to see what it costs.
set -euo pipefail
if [ "${1:-}" != --on-desktop ]; then
    binary=${1:?usage: startup.sh <talvo binary> [rounds]}
    for tool in Xvfb dbus-run-session; do
        command -v "$tool" >/dev/null || { echo "startup: $tool is needed" >&2; exit 1; }
    done
    desk=$(mktemp -d -p "${TALVO_BENCH_DIR:-$PWD}")
    trap 'rm -rf "$desk"' EXIT
    # The session bus starts only the services a desktop answers with at once (the accessibility bus, the
    # keyring), as the tests' bus does: a desktop's other services would be started on it, answer late or
    # fail.
    mkdir -p "$desk/services" "$desk/run"
    chmod 700 "$desk/run"
    for service in org.a11y.Bus org.freedesktop.secrets org.gnome.keyring; do
        [ -e "/usr/share/dbus-1/services/$service.service" ] &&
            ln -s "/usr/share/dbus-1/services/$service.service" "$desk/services/"
    done
    cat >"$desk/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=$desk/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$desk/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    shift
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS dbus-run-session \
        --config-file="$desk/session.conf" -- "$0" --on-desktop "$desk" "$binary" "$@" || status=$?
    exit $status
fi
desk=$2
shift 2
binary=${1:?usage: startup.sh <talvo binary> [rounds]}
runs=${2:-7}
tools="$(cd "$(dirname "$binary")/../bench" && pwd)"
watch="$tools/map_watch"
bare="$tools/bare_qt_window"
[ -x "$watch" ] && [ -x "$bare" ] || { echo "startup: build map_watch and bare_qt_window first" >&2; exit 1; }
work="$desk/rounds"
mkdir -p "$work"

# The desktop, stopped when the rounds end.
pids=()
stop_desktop() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_desktop EXIT
fail() {
    echo "startup: $*" >&2
    exit 1
}
export XDG_RUNTIME_DIR="$desk/run"
exec 3>"$desk/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$desk/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$desk/display" ] && break; sleep 0.05; done
[ -s "$desk/display" ] || fail "Xvfb did not start (see $desk/xvfb.log)"
export DISPLAY=":$(head -n1 "$desk/display")"
desktop=("an X server")
if [ "${TALVO_BENCH_WM:-1}" != 0 ] && command -v openbox >/dev/null; then
    openbox --sm-disable >"$desk/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done
    desktop+=("openbox")
fi
bus_owner_pid() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ {print $2}'
}
# The Secret Service: a login keyring made and unlocked without a question, in a home of the desktop's own.
if command -v gnome-keyring-daemon >/dev/null; then
    mkdir -p "$desk/home"
    eval "$(printf %s talvo-bench | HOME="$desk/home" XDG_DATA_HOME="$desk/home/data" \
        gnome-keyring-daemon --unlock --components=secrets | sed 's/^/export /')"
    for _ in $(seq 100); do [ -n "$(bus_owner_pid org.freedesktop.secrets)" ] && break; sleep 0.05; done
    keyring=$(bus_owner_pid org.freedesktop.secrets)
    [ -n "$keyring" ] || fail "gnome-keyring did not start"
    pids+=("$keyring")
    desktop+=("the Secret Service")
fi
# The accessibility bus switched on: programs started from now on expose their widgets.
if [ "${TALVO_BENCH_A11Y:-1}" != 0 ]; then
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
        string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null || fail "no accessibility bus"
    desktop+=("the accessibility bus")
fi
tray=${TALVO_BENCH_TRAY:-both}
if [[ "$tray" == both || "$tray" == xembed ]] && command -v trayer >/dev/null; then
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$desk/trayer.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do xwininfo -root -tree 2>/dev/null | grep -q '"panel"' && break; sleep 0.05; done
    desktop+=("an XEmbed tray")
fi
if [[ "$tray" == both || "$tray" == sni ]] && command -v status-notifier-watcher >/dev/null &&
    command -v gtk-sni-tray-standalone >/dev/null; then
    status-notifier-watcher >"$desk/watcher.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -n "$(bus_owner_pid org.kde.StatusNotifierWatcher)" ] && break; sleep 0.05; done
    gtk-sni-tray-standalone --top >"$desk/sni-tray.log" 2>&1 &
    pids+=($!)
    host_registered() {
        dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
            org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
            string:IsStatusNotifierHostRegistered 2>/dev/null | grep -q 'boolean true'
    }
    for _ in $(seq 100); do host_registered && break; sleep 0.05; done
    host_registered || fail "the StatusNotifier host did not register (see $desk/sni-tray.log)"
    desktop+=("a StatusNotifier host")
fi

copyq=$(command -v copyq || true)
declare -A times pss marks paint_after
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
        # Beside a tray CopyQ starts as a tray icon alone; with its tray turned off it shows its window.
        mkdir -p "$home/config/copyq"
        [ -f "$home/config/copyq/copyq.conf" ] || printf '[Options]\ndisable_tray=true\n' >"$home/config/copyq/copyq.conf"
        program=("$copyq")
        ;;
    esac
    local log="$home/output-$start.log" answer timeout=10000
    # CopyQ is only a reference: one that shows no window here is left out of the rounds.
    [ "$kind" = copyq ] && timeout=3000
    if ! answer=$(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
        "$watch" --stay "$stay" --timeout "$timeout" "${program[@]}" 2>>"$log"); then
        if [ "$kind" = copyq ]; then
            echo "startup: CopyQ showed no window on this desktop; it is left out" >&2
            kinds=("${kinds[@]/copyq/}")
            return
        fi
        echo "$kind: the window never appeared (see $log)" >&2
        cat "$log" >&2
        exit 1
    fi
    read -r ms pss_kib rss_kib _ <<<"$answer"
    times[$kind-$start]="${times[$kind-$start]:-} $ms"
    pss[$kind-$start]="${pss[$kind-$start]:-} $pss_kib"
    if [ "$kind" = talvo ]; then
        [ "$rss_kib" -gt "$rss_max" ] && rss_max=$rss_kib
        local what at shown="" painted=""
        while IFS='|' read -r what at; do
            [ -n "${marks[$start-$what]:-}" ] || marks_seen+=("$start-$what")
            marks[$start-$what]="${marks[$start-$what]:-} $at"
            [ "$what" = "window shown" ] && shown=$at
            [ "$what" = "first paint" ] && painted=$at
        done < <(sed -n 's/^startup trace: \(.*\) at \([0-9.]*\) ms$/\1|\2/p' "$log")
        if [ -n "$shown" ] && [ -n "$painted" ]; then
            paint_after[$start]="${paint_after[$start]:-} $(awk -v p="$painted" -v s="$shown" 'BEGIN {printf "%.1f", p - s}')"
        fi
    fi
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
kinds=(talvo bare)
[ -n "$copyq" ] && kinds+=(copyq)
for i in $(seq "$runs"); do
    # Each round starts another program first.
    shift_by=$(((i - 1) % ${#kinds[@]}))
    order=("${kinds[@]:$shift_by}" "${kinds[@]:0:$shift_by}")
    for kind in "${order[@]}"; do [ -n "$kind" ] && start_once "$kind" first "$work/$kind-home$i"; done
    returning_user "$work/talvo-home$i"
    for kind in "${order[@]}"; do [ -n "$kind" ] && start_once "$kind" second "$work/$kind-home$i"; done
    order=()
    for kind in "${kinds[@]}"; do [ -n "$kind" ] && order+=("$kind"); done
    kinds=("${order[@]}")
done

median() { printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A names=([talvo]="Talvo" [bare]="the bare Qt window" [copyq]="CopyQ")

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "startup: on ${desktop[*]}; $runs rounds, load average $load_before before and $load after (of $(nproc) cores)"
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
        echo "startup, $start start: Talvo's ${key#"$start"-} at $(median "${marks[$key]}") ms" \
            "(median of:${marks[$key]})"
    done
    if [ -n "${paint_after[$start]:-}" ]; then
        after=$(median "${paint_after[$start]}")
        verdict=""
        if [ "$start" = second ]; then
            verdict=", budget 100 ms ok"
            awk -v a="$after" 'BEGIN {exit !(a <= 100)}' || { verdict=", budget 100 ms OVER BUDGET"; status=1; }
        fi
        echo "startup, $start start: Talvo's first paint ${after} ms after its window is shown" \
            "(median of:${paint_after[$start]})$verdict"
    fi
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
