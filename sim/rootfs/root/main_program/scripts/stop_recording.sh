#!/bin/sh
# Tells the TCP control peer that the recording has ended.
echo "recording stopped" > /tmp/tcpctrl_state
exit 0
