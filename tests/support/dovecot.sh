#!/usr/bin/env bash
# A throw-away Dovecot POP3 server for the tests, on 127.0.0.1 only.
#
#   dovecot.sh start DIR   writes a configuration under DIR and starts the server
#   dovecot.sh stop DIR    stops it
#
# Ports: POP3 with STLS on 127.0.0.1:$POP3_PORT (default 21110), POP3 without TLS on
# $POP3_PLAIN_PORT (default 21111), POP3 over TLS on 127.0.0.1:$POP3S_PORT (default 995). Users come from
# DIR/passwd ("name:{PLAIN}password"); mailboxes are maildirs under DIR/mail/NAME. The
# server certificate is for "localhost" and 127.0.0.1, signed by DIR/ca.pem; DIR/other-ca.pem
# is a CA that signed nothing the server uses.
set -euo pipefail

command=${1:?usage: dovecot.sh start|stop DIR}
dir=${2:?usage: dovecot.sh start|stop DIR}
pop3_port=${POP3_PORT:-21110}
plain_port=${POP3_PLAIN_PORT:-21111}
pop3s_port=${POP3S_PORT:-995}  # 0 leaves it out

# Stops the instances of DIR and waits until their master processes are gone, so that the
# ports are free for the next start. SIGTERM to the master is what "dovecot stop" sends;
# sending it to both first and then waiting is quicker than stopping one after the other.
# A pid file left behind by a crash or a reboot may name some other process by now: only a
# dovecot started with this directory's configuration is signalled.
stop_instances() {
  local name pid pids=()
  for name in "" -plain; do
    pid=$(cat "$1/run$name/master.pid" 2>/dev/null || true)
    [ -n "$pid" ] || continue
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "-c $1/dovecot$name.conf" ||
      continue
    kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
}

case "$command" in
start)
  mkdir -p "$dir/mail" "$dir/run"
  dir=$(cd "$dir" && pwd)
  chmod a+rx "$dir"  # the auth process reads the passwd file as an unprivileged user
  # Left over from a run that was cut short.
  stop_instances "$dir"
  if [ ! -f "$dir/server.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Viveduvor test CA" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Unrelated CA" \
      -keyout "$dir/other-ca.key" -out "$dir/other-ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
      -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$dir/san.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -CAcreateserial -days 30 -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null
  fi
  touch "$dir/passwd"
  chown -R nobody:nogroup "$dir/mail"
  cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/run
log_path = $dir/dovecot.log
instance_name = viveduvor-test
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <$dir/server.pem
ssl_key = <$dir/server.key
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:$dir/mail/%u
pop3_uidl_format = %g
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$dir/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3_port
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s_port
    ssl = yes
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
CONF
  # A second instance without TLS, for the plain-text conversation.
  sed -e "s|^ssl = yes|ssl = no|" -e "/^ssl_cert/d" -e "/^ssl_key/d" \
      -e "s|$dir/run|$dir/run-plain|g" -e "s|$dir/dovecot.log|$dir/dovecot-plain.log|" \
      -e "s|instance_name = viveduvor-test|instance_name = viveduvor-test-plain|" \
      -e "s|port = $pop3_port|port = $plain_port|" \
      -e "/inet_listener pop3s {/,/}/d" "$dir/dovecot.conf" >"$dir/dovecot-plain.conf"
  mkdir -p "$dir/run-plain"
  # The daemons must not keep this script's output open: whoever runs it (ctest) waits for
  # that output to end.
  : >"$dir/startup.log"
  for conf in "$dir/dovecot.conf" "$dir/dovecot-plain.conf"; do
    if ! dovecot -c "$conf" </dev/null >>"$dir/startup.log" 2>&1; then
      cat "$dir/startup.log" >&2
      stop_instances "$dir"
      exit 1
    fi
  done
  ports=("$pop3_port" "$plain_port")
  [ "$pop3s_port" = 0 ] || ports+=("$pop3s_port")
  for _ in $(seq 100); do
    listening=0
    for port in "${ports[@]}"; do
      bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null && listening=$((listening + 1))
    done
    [ "$listening" = "${#ports[@]}" ] && exit 0
    sleep 0.1
  done
  echo "dovecot did not start; see $dir/dovecot.log and $dir/dovecot-plain.log" >&2
  cat "$dir/startup.log" >&2
  stop_instances "$dir"
  exit 1
  ;;
stop)
  [ -d "$dir" ] || exit 0
  stop_instances "$(cd "$dir" && pwd)"
  ;;
*)
  echo "usage: dovecot.sh start|stop DIR" >&2
  exit 2
  ;;
esac
