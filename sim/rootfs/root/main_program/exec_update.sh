#!/bin/sh
# The board's installer of an update archive (exec_update.sh ARCHIVE): keeps
# what it received in board/update/received, checks it is a gzip'd tar and
# unpacks it into board/update/files. A test scripts its status and output
# with board/answers/exec_update.sh.{out,status} (nothing is unpacked then).
. /sbin/board-answer
UPDATE=/.hostboard/board/update
[ $# -eq 1 ] || { echo "usage: exec_update.sh ARCHIVE" >&2; exit 2; }
mkdir -p "$UPDATE"
cp "$1" "$UPDATE/received" || exit 1
echo "$1" > "$UPDATE/argument"
board_answer exec_update.sh
tar -tzf "$1" > /dev/null 2>&1 || { echo "exec_update.sh: $1 is not an update archive" >&2; exit 1; }
rm -rf "$UPDATE/files"
mkdir -p "$UPDATE/files"
tar -xzf "$1" -C "$UPDATE/files" || exit 1
echo "exec_update.sh: installed $1"
