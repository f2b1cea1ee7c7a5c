#!/bin/sh
# Runs a test program in a fresh user + network namespace: "lo" up with multicast, and a veth
# holding 192.168.77.2/24 whose other end, 192.168.77.1/24, sits in a second namespace (the LAN
# peer, its pid in NOLVO_NETNS_PEER_PID). 224.0.0.0/4 is routed over the veth on both sides.
# Nothing can leave these namespaces. Exits 77 (skipped) where namespaces are not permitted.
set -eu
if ! unshare -Urn true 2>/dev/null; then
  echo "user and network namespaces are not permitted here; skipped"
  exit 77
fi
exec unshare -Urn sh -c '
  set -eu
  ip link set lo up
  ip link set lo multicast on
  unshare -n sleep 100000 &
  peer=$!
  trap "kill $peer" EXIT
  own=$(readlink /proc/self/ns/net)
  while [ "$(readlink /proc/$peer/ns/net)" = "$own" ]; do sleep 0.01; done
  ip link add nvx0 type veth peer name nvx1 netns "$peer"
  ip addr add 192.168.77.2/24 dev nvx0
  ip link set nvx0 multicast on up
  ip route add 224.0.0.0/4 dev nvx0
  nsenter -t "$peer" -n sh -c "ip link set lo up && ip addr add 192.168.77.1/24 dev nvx1 &&
    ip link set nvx1 multicast on up && ip route add 224.0.0.0/4 dev nvx1"
  NOLVO_NETNS_PEER_PID=$peer "$@"
' run_in_netns "$@"
