#!/usr/bin/env bash
# Test support: runs one command against a fresh virtual X server (Xvfb, one 1280x1024 24-bit
# screen) and stops the server afterwards; the command's exit code is the script's. Xvfb picks a
# free display number itself (-displayfd) and writes it once it accepts clients, so tests running
# in parallel never share or race for a display.
# Usage: with-xvfb.sh [--xvfb-arg ARG]... [--] command [args...]
set -uo pipefail

xvfb_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --xvfb-arg) xvfb_args+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [[ $# -eq 0 ]]; then
  echo "usage: with-xvfb.sh [--xvfb-arg ARG]... [--] command [args...]" >&2
  exit 2
fi

work=$(mktemp -d)
mkfifo "$work/display"
# -noreset: the server would otherwise reset (and drop GLX state) when its last client leaves.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp "${xvfb_args[@]}" \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Blocks until Xvfb writes its number, or gives an empty read if it dies first.
display=""
read -r -t 30 display <"$work/display"
if [[ -z "$display" ]]; then
  echo "with-xvfb.sh: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

DISPLAY=":$display" "$@"
