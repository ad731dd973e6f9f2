#!/usr/bin/env bash
# Idle cost of a running Talvo: after start-up settles, the main thread's wake-ups (voluntary context
# switches) and the CPU time of the main thread and of the whole process over an idle period, scaled to a
# minute. Budgets: at most 5 main-thread wake-ups and 10 ms of main-thread CPU a minute. A private sound
# server with a microphone runs for the measurement when pulseaudio is installed. Needs DISPLAY.
# Usage: idle.sh <talvo binary> [seconds measured, default 30]
set -euo pipefail
binary=${1:?usage: idle.sh <talvo binary> [seconds]}
seconds=${2:-30}
work=$(mktemp -d -p "${TALVO_BENCH_DIR:-$PWD}")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -p -m 700 "$XDG_RUNTIME_DIR/pulse"

microphone="none"
if command -v pulseaudio >/dev/null; then
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native" \
        -L "module-null-source source_name=benchmic rate=16000 channels=1" >"$work/pulseaudio.log" 2>&1 &
    pids+=($!)
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    pactl set-default-source benchmic >/dev/null 2>&1 && microphone="benchmic"
fi

"$binary" >"$work/talvo.log" 2>&1 &
pid=$!
pids+=("$pid")
for _ in $(seq 2000); do
    xdotool search --onlyvisible --pid "$pid" --name '^Talvo$' >/dev/null 2>&1 && break
    sleep 0.01
done
# Start-up work that runs once (first-page loads, deferred set-up) is over by then
# (10 s, also on a loaded machine).
sleep 10

# CPU time in nanoseconds from schedstat (clock ticks are too coarse for a few milliseconds).
main_switches() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/task/$pid/status"; }
main_cpu() { awk '{print $1}' "/proc/$pid/task/$pid/schedstat"; }
# The whole process in clock ticks, which also count threads that ended meanwhile.
process_cpu() { awk -v t="$(getconf CLK_TCK)" '{printf "%d", ($14 + $15) * 1e9 / t}' "/proc/$pid/stat"; }
s0=$(main_switches) c0=$(main_cpu) p0=$(process_cpu)
sleep "$seconds"
s1=$(main_switches) c1=$(main_cpu) p1=$(process_cpu)

awk -v s="$((s1 - s0))" -v c="$((c1 - c0))" -v p="$((p1 - p0))" -v d="$seconds" \
    -v mic="$microphone" 'BEGIN {
    wakeups = s * 60 / d; cpu = c / 1e6 * 60 / d; all = p / 1e6 * 60 / d
    printf "idle: main thread wake-ups %.1f a minute (budget 5), measured over %d s, microphone %s\n", wakeups, d, mic
    printf "idle: main thread CPU %.1f ms a minute (budget 10); whole process %.0f ms a minute (clock ticks)\n", cpu, all
    ok = wakeups <= 5 && cpu <= 10
    printf "idle: %s\n", ok ? "within budget" : "OVER BUDGET"
    exit ok ? 0 : 1
}'
