# shellcheck shell=bash disable=SC2034
# SPDX-License-Identifier: MIT
# Sourced by bench/run.sh: a share with latency on the loopback, made for the
# run. sshd listens on 127.0.0.1 with a host key and a client key made here;
# the relay (bench/relay.cpp) holds each chunk in each direction; sshfs mounts
# the exported folder through the relay.
#   share_up FOLDER DELAY_US RELAY   exports FOLDER/export, mounts it on
#                                    FOLDER/mount through the relay program
#   share_down                       unmounts it and stops the relay and sshd
# share_up answers 1 and leaves the reason in share_why when it cannot.

share_pids=()
share_mount=
share_why=

share_free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

share_wait_port() {
  local port=$1 tries=0
  until python3 -c 'import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$port" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 50 ] || return 1
    sleep 0.1
  done
}

share_up() {
  local folder=$1 delay_us=$2 relay=$3
  local sshd ssh_port relay_port user
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  if [ ! -x "$sshd" ]; then share_why="no sshd (Debian package openssh-server)"; return 1; fi
  if ! command -v sshfs >/dev/null; then share_why="no sshfs (Debian package sshfs)"; return 1; fi
  if ! command -v ssh-keygen >/dev/null; then share_why="no ssh-keygen"; return 1; fi
  if [ ! -c /dev/fuse ]; then share_why="no /dev/fuse"; return 1; fi
  user=$(id -un)
  rm -rf "$folder/keys"
  mkdir -p "$folder/export" "$folder/mount" "$folder/keys"
  chmod 700 "$folder/keys"
  ssh-keygen -q -t ed25519 -N '' -C bench-host -f "$folder/keys/host" || {
    share_why="ssh-keygen failed"; return 1; }
  ssh-keygen -q -t ed25519 -N '' -C bench-client -f "$folder/keys/client" || {
    share_why="ssh-keygen failed"; return 1; }
  cp "$folder/keys/client.pub" "$folder/keys/authorized_keys"
  ssh_port=$(share_free_port)
  relay_port=$(share_free_port)
  # Only the relay's port is trusted as this host key's address.
  echo "[127.0.0.1]:$relay_port $(cut -d' ' -f1,2 "$folder/keys/host.pub")" \
    >"$folder/keys/known_hosts"
  cat >"$folder/keys/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $ssh_port
HostKey $folder/keys/host
PidFile $folder/keys/sshd.pid
AuthorizedKeysFile $folder/keys/authorized_keys
AllowUsers $user
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
X11Forwarding no
AllowTcpForwarding no
Subsystem sftp internal-sftp
LogLevel ERROR
CONFIG
  # sshd wants its privilege separation folder.
  [ "$(id -u)" != 0 ] || mkdir -p /run/sshd
  if ! "$sshd" -t -f "$folder/keys/sshd_config" 2>"$folder/keys/sshd.log"; then
    share_why="sshd refuses its configuration: $(tr '\n' ' ' <"$folder/keys/sshd.log")"
    return 1
  fi
  "$sshd" -D -e -f "$folder/keys/sshd_config" 2>>"$folder/keys/sshd.log" &
  share_pids+=($!)
  if ! share_wait_port "$ssh_port"; then
    share_why="sshd does not listen: $(tr '\n' ' ' <"$folder/keys/sshd.log")"
    return 1
  fi
  "$relay" "$relay_port" "$ssh_port" "$delay_us" $$ 2>"$folder/keys/relay.log" &
  share_pids+=($!)
  if ! share_wait_port "$relay_port"; then
    share_why="the relay does not listen: $(tr '\n' ' ' <"$folder/keys/relay.log")"
    return 1
  fi
  if ! sshfs -p "$relay_port" "$user@127.0.0.1:$folder/export" "$folder/mount" \
    -o "IdentityFile=$folder/keys/client,IdentitiesOnly=yes" \
    -o "UserKnownHostsFile=$folder/keys/known_hosts,StrictHostKeyChecking=yes" \
    -o "BatchMode=yes,ConnectTimeout=10,Ciphers=aes128-gcm@openssh.com" 2>"$folder/keys/sshfs.log"; then
    share_why="sshfs cannot mount: $(tr '\n' ' ' <"$folder/keys/sshfs.log")"
    return 1
  fi
  share_mount="$folder/mount"
  # Should the benchmark be killed past its cleanup, this takes the share
  # down once its shell is gone; the relay watches that shell too.
  local sshd_pid=${share_pids[0]} mount_point=$share_mount
  (
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    fusermount3 -uz "$mount_point" 2>/dev/null
    kill "$sshd_pid" 2>/dev/null
  ) &
  share_pids+=($!)
}

share_down() {
  if [ -n "$share_mount" ]; then
    fusermount3 -u "$share_mount" 2>/dev/null || fusermount3 -uz "$share_mount" 2>/dev/null || true
    share_mount=
  fi
  local pid
  for pid in "${share_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  share_pids=()
}
