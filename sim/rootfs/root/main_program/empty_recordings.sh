#!/bin/sh
# The board's clean-up after the recordings catalogue was emptied: removes
# the recording files, the recycle bin's and the CD queue's links.
# A test scripts it with board/answers/empty_recordings.sh.{out,status}
# (then nothing is removed).
. /sbin/board-answer
board_answer empty_recordings.sh

n=0
for f in /recordings/*.mp3 /recordings/*.wav /recordings/trash/* /recordings/tmp/cd_queue/*; do
    if [ -f "$f" ] || [ -L "$f" ]; then
        rm -f "$f" && n=$((n + 1))
    fi
done
echo "empty_recordings: $n files removed"
