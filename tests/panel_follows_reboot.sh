#!/bin/bash
# sim/run with the panel, on a terminal: a board that reboots boots again on
# its state folder and the panel follows it; one that ends otherwise has
# stopped for good, which the panel says, and a key then leaves it.
set -u
src=$1
build=$2
work=$(mktemp -d)
state=$work/state
run=
cleanup() {
    [ -z "$run" ] || kill -TERM "$run" 2>/dev/null
    [ -z "$run" ] || wait "$run" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; echo "--- console:"; cat "$state/console" 2>/dev/null; exit 1; }
wait_until() {
    local i
    for ((i = 0; i < 900; i++)); do eval "$1" && return 0; sleep 0.1; done
    return 1
}
# The recorder of this board: the one whose root is the board's.
recorder() {
    local p
    for p in $(pgrep -x recorder); do
        [ "$(readlink "/proc/$p/root" 2>/dev/null)" = "$state/.root" ] && { echo "$p"; return 0; }
    done
    return 1
}
boots() { grep -c 'LCD_VU_CTRL 0' "$state/devices" 2>/dev/null; }
# The panel's head lines from byte $1 of what it drew on.
heads_from() { tail -c "+$1" "$work/screen" | grep -a -o ' - board [^ ]* - [A-Za-z]*' | sed 's/.* - //' | uniq; }

mkfifo "$work/keys"
exec 3<> "$work/keys"
script -qfec "$src/sim/run --state $state --build $build --clock-rate 10" "$work/screen" < "$work/keys" > /dev/null 2>&1 &
run=$!
wait_until '[ "$(boots)" = 1 ] && recorder > /dev/null' || fail "the board did not boot"
wait_until 'heads_from 1 | grep -qx running' || fail "the panel never said the board runs"

# The board's own reboot, as a firmware update ends.
from=$(($(stat -c %s "$work/screen") + 1))
first=$(recorder)
# (a board started without root on the PC has a user namespace of its own)
user=()
[ "$EUID" -eq 0 ] || user=(-U --preserve-credentials)
nsenter -t "$first" "${user[@]}" -p -m -r -w /sbin/reboot || fail "no reboot on the board"
wait_until '[ "$(boots)" = 2 ]' || fail "the board did not boot again"
[ "$(grep -c '^reboot$' "$state/board/ended")" = 1 ] || fail "board/ended: $(cat "$state/board/ended")"
# (whether the head was drawn again between the mark and the reboot is a race)
wait_until '[[ " $(heads_from "$from" | tr "\n" " ")" == *" starting running " ]]' ||
    fail "the panel did not follow the reboot: $(heads_from "$from" | tr '\n' ' ')"
[ "$(recorder)" != "$first" ] || fail "the same recorder still runs"

# Ended otherwise: stopped for good, no boot again; the panel waits for a key.
kill -KILL "$(recorder)"
wait_until 'heads_from "$from" | grep -qx STOPPED' || fail "the panel did not say the board stopped"
# (the panel says so once the process that would boot it again has ended)
[ "$(boots)" = 2 ] || fail "the board booted again after it stopped"
kill -0 "$run" 2>/dev/null || fail "the panel left before a key"
printf x >&3
wait_until '! kill -0 "$run" 2>/dev/null' || fail "a key did not leave the panel"
# The recorder's end by a kill is the run's status, not a success.
wait "$run"
rc=$?
run=
[ "$rc" = 137 ] || fail "sim/run ended with $rc"
exit 0
