#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are there.
#
# The tests start their own Dovecot and PostgreSQL on 127.0.0.1 (tests/support/dovecot.sh,
# tests/support/postgres.sh), so the system's Dovecot service must not run: it would listen
# on all interfaces and hold port 995. Installing the packages therefore starts no service,
# and a system Dovecot found running is stopped.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nettle-dev libssl-dev
  media-types
  dovecot-core dovecot-pop3d openssl curl
  unixodbc unixodbc-dev odbc-postgresql tdsodbc postgresql
  libsqlite3-dev
  libedit-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Services of newly installed packages stay down while a policy says no (exit 101).
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The system's Dovecot keeps its master's pid here; the tests' instances keep theirs under
# their own directories.
if [ -f /run/dovecot/master.pid ] && kill -0 "$(cat /run/dovecot/master.pid)" 2>/dev/null; then
  echo "stopping the system's dovecot service (the tests run their own)"
  systemctl stop dovecot >/dev/null 2>&1 || service dovecot stop >/dev/null 2>&1 || true
fi
