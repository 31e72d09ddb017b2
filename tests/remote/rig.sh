#!/bin/sh
# A private ssh link for the remote-engine tests and the benchmark: a client and a server
# network namespace joined by a veth pair (or, with a delay, through a third namespace where
# a vde hub and a wirefilter hold every packet back), an OpenSSH server of its own in the
# server namespace with host keys and an authorized key made here, and client wrappers that
# run the machine's ssh inside the client namespace with this rig's config only.
#   rig.sh up DIR [DELAY_MS [JITTER_MS]]   lays the rig out in DIR (an empty folder); with a
#                                          delay (0 too) the link goes through the filter
#   rig.sh down DIR                        ends everything up made
# Needs root, ip (iproute2), sshd (openssh-server), ssh-keygen; a delay needs vde_switch and
# wirefilter (vde-switch, vde-wirefilter). In DIR afterwards:
#   ssh            the client: ssh -F DIR/ssh_config in the client namespace
#   ssh-unknown    the same with an empty known_hosts file: the server is an unknown host
#   ssh-badkey     the same with a key the server does not authorize
#   ssh-locked     the same with an authorized key that has a passphrase (and no agent)
#   client-ns, server-ns, server-addr   the namespaces' names and the server's address
# The server logs to DIR/sshd.log; the rig's processes are listed in DIR/pids.
set -eu

cmd=${1:?usage: rig.sh up|down DIR [DELAY_MS [JITTER_MS]]}
dir=${2:?usage: rig.sh up|down DIR [DELAY_MS [JITTER_MS]]}
port=2222
client_addr=10.250.0.1
server_addr=10.250.0.2

down() {
    [ -f "$dir/pids" ] && while read -r pid; do kill -9 "$pid" 2>/dev/null || true; done < "$dir/pids"
    for f in client-ns server-ns middle-ns; do
        [ -f "$dir/$f" ] || continue
        ns=$(cat "$dir/$f")
        # whatever still runs inside (a session sshd forked), then the namespace
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
        ip netns delete "$ns" 2>/dev/null || true
    done
    rm -f "$dir/pids"
}

# One rig at a time makes or ends namespaces (the lock is not handed to the rig's daemons): ip netns add prepares /run/netns the first time,
# and two doing that at once leave one's namespaces under the other's mount, out of sight.
exec 9>>"${TMPDIR:-/tmp}/zv-rig.lock"
flock 9

if [ "$cmd" = down ]; then
    down
    exit 0
fi
[ "$cmd" = up ] || { echo "rig.sh: unknown command $cmd" >&2; exit 2; }
delay=${3:-}
jitter=${4:-0}
dir=$(cd "$dir" && pwd)
tag=zvr$$
client=${tag}c
server=${tag}s
: > "$dir/pids"
echo "$client" > "$dir/client-ns"
echo "$server" > "$dir/server-ns"
echo "$server_addr" > "$dir/server-addr"
trap 'down' EXIT

ip netns add "$client"
ip netns add "$server"
ip -n "$client" link set lo up
ip -n "$server" link set lo up
if [ -z "$delay" ]; then
    ip link add "${tag}a" netns "$client" type veth peer name "${tag}b" netns "$server"
    ip -n "$client" addr add "$client_addr/24" dev "${tag}a"
    ip -n "$server" addr add "$server_addr/24" dev "${tag}b"
    ip -n "$client" link set "${tag}a" up
    ip -n "$server" link set "${tag}b" up
else
    # client -veth- [middle: bridge with tap A] vde hub on A, wirefilter from it to tap B
    # [bridge with B] -veth- server: the filter holds packets back in both directions
    middle=${tag}m
    echo "$middle" > "$dir/middle-ns"
    ip netns add "$middle"
    ip -n "$middle" link set lo up
    ip link add "${tag}a" netns "$client" type veth peer name "${tag}ca" netns "$middle"
    ip link add "${tag}b" netns "$server" type veth peer name "${tag}sb" netns "$middle"
    ip -n "$client" addr add "$client_addr/24" dev "${tag}a"
    ip -n "$server" addr add "$server_addr/24" dev "${tag}b"
    ip -n "$middle" tuntap add dev "${tag}ta" mode tap
    ip -n "$middle" tuntap add dev "${tag}tb" mode tap
    ip -n "$middle" link add "${tag}bc" type bridge
    ip -n "$middle" link add "${tag}bs" type bridge
    for l in "${tag}ca" "${tag}ta"; do ip -n "$middle" link set "$l" master "${tag}bc"; done
    for l in "${tag}sb" "${tag}tb"; do ip -n "$middle" link set "$l" master "${tag}bs"; done
    for l in "${tag}ca" "${tag}ta" "${tag}sb" "${tag}tb" "${tag}bc" "${tag}bs"; do
        ip -n "$middle" link set "$l" up
    done
    ip -n "$client" link set "${tag}a" up
    ip -n "$server" link set "${tag}b" up
    mkdir -p "$dir/vde"
    ip netns exec "$middle" vde_switch --daemon --hub --tap "${tag}ta" --sock "$dir/vde/sw" \
        --pidfile "$dir/vde/sw.pid" </dev/null >"$dir/vde/switch.log" 2>&1 9>&-
    for i in $(seq 100); do [ -s "$dir/vde/sw.pid" ] && break; sleep 0.05; done # its daemon writes it
    cat "$dir/vde/sw.pid" >> "$dir/pids"
    d=$delay
    [ "$jitter" = 0 ] || d="$delay+$jitter"
    # never through dpipe, which damages packets; its stdin a pipe that stays open
    ip netns exec "$middle" setsid -f sh -c "echo \$\$ > '$dir/vde/wf.pid'; sleep infinity | exec wirefilter -v '$dir/vde/sw:tap://${tag}tb' -d '$d'" \
        </dev/null >"$dir/vde/wirefilter.log" 2>&1 9>&-
    for i in $(seq 50); do [ -s "$dir/vde/wf.pid" ] && break; sleep 0.1; done
    cat "$dir/vde/wf.pid" >> "$dir/pids"
fi

# keys and the server's config, all in DIR
ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" -C zv-rig-host
ssh-keygen -q -t ed25519 -N '' -f "$dir/id" -C zv-rig-client
ssh-keygen -q -t ed25519 -N '' -f "$dir/id_other" -C zv-rig-unauthorized
ssh-keygen -q -t ed25519 -N 'not asked' -f "$dir/id_locked" -C zv-rig-passphrase
cat "$dir/id.pub" "$dir/id_locked.pub" > "$dir/authorized_keys"
cat > "$dir/sshd_config" <<CONF
Port $port
ListenAddress $server_addr
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 100:30:200
MaxSessions 100
LogLevel VERBOSE
CONF
echo "[$server_addr]:$port $(cat "$dir/host_key.pub")" > "$dir/known_hosts"
: > "$dir/known_hosts_empty"
mkdir -p /run/sshd # the server's privilege separation folder, as its package makes it
for which in ssh:id:known_hosts ssh-unknown:id:known_hosts_empty ssh-badkey:id_other:known_hosts ssh-locked:id_locked:known_hosts; do
    name=${which%%:*}; rest=${which#*:}; key=${rest%%:*}; kh=${rest#*:}
    cat > "$dir/$name.config" <<CONF
Host *
    Port $port
    User root
    IdentityFile $dir/$key
    IdentitiesOnly yes
    IdentityAgent none
    UserKnownHostsFile $dir/$kh
    GlobalKnownHostsFile /dev/null
    UpdateHostKeys no
CONF
    printf '#!/bin/sh\nexec ip netns exec %s ssh -F %s "$@"\n' "$client" "$dir/$name.config" > "$dir/$name"
    chmod +x "$dir/$name"
done
ip netns exec "$server" /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log" 9>&- # the lock stays here
for i in $(seq 100); do [ -s "$dir/sshd.pid" ] && break; sleep 0.05; done
cat "$dir/sshd.pid" >> "$dir/pids"
# the server answers before up returns
for i in $(seq 100); do
    if "$dir/ssh" -o BatchMode=yes "$server_addr" true </dev/null >/dev/null 2>&1; then
        trap - EXIT
        exit 0
    fi
    sleep 0.1
done
echo "rig.sh: the server in $server does not answer; see $dir/sshd.log" >&2
exit 1
