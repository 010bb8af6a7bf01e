#!/bin/bash
# The DHCP start script. Started with an empty environment, it inherits the
# recorder's key pipe; it writes the lease to /tmp/dhcp.set and the byte 0xF0
# into the pipe, or 0xF1 when no lease came.
# With a DHCP server in the board's network (dhcp_server=1) the lease comes
# from it through the PC's DHCP client, which then stays to renew it. A test
# that needs a failure or a delay scripts the answer instead:
#   board/answers/start_dhclient.sh.out     the lease: address, mask, gateway,
#                                           two name servers, a line each
#   board/answers/start_dhclient.sh.status  non-zero: no lease after all
#   board/answers/start_dhclient.sh.delay   seconds until the answer (1)
# Without either the start fails after that second.
export PATH=/sbin:/usr/sbin:/usr/bin:/bin
. /sbin/board-answer
A=$ANSWERS/start_dhclient.sh

# The key pipe: a pipe whose write and read ends are both inherited.
key_pipe() {
    local f fd target flags
    local -A readers=()
    local writers=()
    for f in /proc/$$/fd/*; do
        fd=${f##*/}
        [ "$fd" -gt 2 ] || continue
        target=$(readlink "$f") || continue
        case "$target" in pipe:*) ;; *) continue ;; esac
        flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$$/fdinfo/$fd")
        if (( (8#$flags & 3) == 0 )); then readers[$target]=1; else writers+=("$fd $target"); fi
    done
    local w
    for w in "${writers[@]}"; do
        [ -n "${readers[${w#* }]:-}" ] && { echo "${w%% *}"; return; }
    done
    [ ${#writers[@]} -gt 0 ] && echo "${writers[0]%% *}"
}

report() {
    local fd
    fd=$(key_pipe)
    [ -n "$fd" ] && printf "\\$(printf %03o "$1")" >&"$fd"
}

scripted() { [ -f "$A.out" ] || [ -f "$A.status" ] || [ -f "$A.delay" ]; }
if ! scripted && [ -n "$(ss -Hlun 'sport = :67' 2>/dev/null)" ]; then
    # One try, within the client's own time limit; its hook keeps the lease
    # it took in /tmp/dhclient.lease.
    rm -f /tmp/dhclient.lease
    if /usr/sbin/dhclient -1 -q -sf /root/dhclient-script -lf /tmp/dhclient.leases -pf /tmp/dhclient.pid eth0 \
            < /dev/null > /dev/null 2>&1 && [ -s /tmp/dhclient.lease ]; then
        cp /tmp/dhclient.lease /tmp/dhcp.set
        report 240
        exit 0
    fi
    report 241
    exit 1
fi

sleep "$(cat "$A.delay" 2>/dev/null || echo 1)"
status=$(cat "$A.status" 2>/dev/null || echo 0)
if [ -f "$A.out" ] && [ "$status" = 0 ]; then
    { read -r addr; read -r mask; read -r gw; } < "$A.out"
    [ -n "${addr:-}" ] && ifconfig eth0 "$addr" netmask "${mask:-255.255.255.0}" up > /dev/null 2>&1
    [ -n "${gw:-}" ] && { route del default; route add default gw "$gw"; } > /dev/null 2>&1
    setsid dhclient eth0 < /dev/null > /dev/null 2>&1 &
    cp "$A.out" /tmp/dhcp.set
    report 240
    exit 0
fi
report 241
exit 1
