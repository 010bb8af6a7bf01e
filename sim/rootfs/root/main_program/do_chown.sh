#!/bin/sh
# Hands a finished recording to the web interface's user.
[ -n "$1" ] && chown 0:0 -- "$1" 2>/dev/null
exit 0
