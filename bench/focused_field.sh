#!/usr/bin/env bash
# Runs bench_focused_field (see bench/input/bench_focused_field.cpp) inside a D-Bus session of its own with
# the accessibility bus switched on, so that the GTK window it types at exposes its elements. Needs DISPLAY.
# Usage: focused_field.sh (takes no arguments; the benchmark is looked for in TALVO_BENCH_DIR, by default
# build/release, built with: cmake --build --preset release --target bench_focused_field)
set -euo pipefail
[ $# -eq 0 ] || { echo "usage: focused_field.sh (no arguments; see its first lines)" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
bench_dir=${TALVO_BENCH_DIR:-$root/build/release}
program="$bench_dir/bench/bench_focused_field"
fixture="$root/tests/input/fixtures/gtk_entry_target.py"
exec dbus-run-session -- bash -c '
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
        string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
    QT_QPA_PLATFORM=xcb "$0" "$1"' "$program" "$fixture"
