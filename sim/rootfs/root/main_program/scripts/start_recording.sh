#!/bin/sh
# Tells the TCP control peer that a recording has begun.
echo "recording started" > /tmp/tcpctrl_state
exit 0
