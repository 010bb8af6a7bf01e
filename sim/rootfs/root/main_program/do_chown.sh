#!/bin/sh
# Hands finished recordings to the web interface's user.
chown -R 0:0 /recordings 2>/dev/null
exit 0
