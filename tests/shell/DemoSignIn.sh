#!/usr/bin/env bash
# The README's way without a desktop: `xvfb-run -a scripts/demo` with no
# session bus and no keyring. The demo is signed in by keys (xdotool) as a
# person would; the files list must show well before a keyring left to ask
# for a new password on the invisible screen would have let it (that wait
# runs out after the bus's 25 s time-outs). Everything it starts ends with
# it, and its folders go.
#
#   DemoSignIn.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
for tool in xvfb-run xdotool dbus-launch gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

scratch=$(mktemp -d)
demo=""
cleanup() {
  if [[ -n "$demo" ]] && kill -0 "$demo" 2>/dev/null; then
    kill -TERM "$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# What the demo would show on the screen's side: run inside the Xvfb
# screen, with the keyboard trace on so that each key waits for its field.
cat >"$scratch/inside" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
log=$1
demo_script=$2
"$demo_script" >"$log" 2>&1 &
demo=$!
# A background job of a script ignores Ctrl-C: the demo is ended as a
# terminal's TERM would end it.
finish() { kill -TERM "$demo" 2>/dev/null; wait "$demo"; }
trap finish EXIT
# Waits up to $2 seconds for a line of the log matching $1.
wait_for() {
  local until=$((SECONDS + $2))
  while ((SECONDS < until)); do
    grep -q -- "$1" "$log" && return 0
    kill -0 "$demo" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
wait_for 'keyboard in .*VLTextField' 60 || { echo "no sign-in screen"; exit 1; }
moves() { grep -c 'vellora: keyboard in' "$log"; }
# Types into the field the keyboard is in, then Tab, waiting for the
# keyboard to have moved on.
field() {
  local before
  xdotool type --delay 30 "$1" || return 1
  before=$(moves)
  xdotool key Tab || return 1
  local until=$((SECONDS + 10))
  while (($(moves) <= before)); do
    ((SECONDS < until)) || return 1
    sleep 0.1
  done
}
field demo && field demo@example.com || { echo "the keyboard did not move through the form"; exit 1; }
xdotool type --delay 30 demo-password && xdotool key Return
start=$SECONDS
if ! wait_for 'vellora: showing filesList' 15; then
  echo "not signed in $((SECONDS - start)) s after Return"
  exit 1
fi
echo "signed in $((SECONDS - start)) s after Return"
# The keyring stored the sign-in: the first dialog after it is the drive
# offer ("YES"), not "Sign-in not remembered" ("OK, GOT IT").
if ! wait_for 'keyboard in .*"YES"\|keyboard in .*"OK, GOT IT"' 30; then
  echo "no dialog after the sign-in"
  exit 1
fi
if grep -q 'keyboard in .*"OK, GOT IT"' "$log"; then
  echo "the sign-in was not remembered"
  exit 1
fi
INSIDE
chmod +x "$scratch/inside"

mkdir -p "$scratch/home" "$scratch/tmp"
mkdir -m 0700 "$scratch/runtime"
# No session bus, no keyring, no desktop: as a fresh terminal without one.
timeout 150 env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u DISPLAY -u WAYLAND_DISPLAY \
  -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$scratch/runtime" \
  HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CACHE_HOME="$scratch/home/.cache" XDG_STATE_HOME="$scratch/home/.local/state" TMPDIR="$scratch/tmp" \
  VL_DEMO_BUILD_DIR="$build_dir" VELLORA_TRACE_KEYBOARD=1 \
  xvfb-run -a -s "-screen 0 1024x720x24" "$scratch/inside" "$scratch/demo.log" "$source_dir/scripts/demo" \
  >"$scratch/inside.log" 2>&1 &
demo=$!
status=0
wait "$demo" || status=$?
demo=""
cat "$scratch/inside.log"
if ((status != 0)); then
  echo "--- the demo's output"
  cat "$scratch/demo.log" 2>/dev/null || true
  exit 1
fi
# The demo's own folder (its keyring among it) went with it.
left=$(find "$scratch/tmp" -mindepth 1 -maxdepth 1 -name 'tmp.*')
if [[ -n "$left" ]]; then
  echo "the demo left its folder: $left"
  exit 1
fi
