#!/usr/bin/env bash
# Compares the POP3 client with curl on 500 messages of about 50 KB each, served by a
# throw-away Dovecot on 127.0.0.1.
#
#   bench/pop3_vs_curl.sh BUILD_DIR     (a Release build with the benchmarks)
set -euo pipefail
build=${1:?usage: pop3_vs_curl.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d /tmp/pop3_bench.XXXXXX)
trap 'bash "$root/tests/support/dovecot.sh" stop "$dir"; rm -rf "$dir"' EXIT
POP3_PORT=21120 POP3_PLAIN_PORT=21121 POP3S_PORT=0 bash "$root/tests/support/dovecot.sh" start "$dir"

echo 'bench:{PLAIN}bench-secret' >"$dir/passwd"
mkdir -p "$dir/mail/bench/new" "$dir/mail/bench/cur" "$dir/mail/bench/tmp"
python3 - "$dir/mail/bench/new" <<'PY'
import base64, os, random, sys
random.seed(7)
out = sys.argv[1]
for n in range(1, 501):
    payload = bytes(random.getrandbits(8) for _ in range(30000))
    body = base64.encodebytes(payload).decode().replace("\n", "\r\n")
    text = "Sehr geehrte Damen und Herren,\r\n" + "vielen Dank f=FCr Ihre Bestellung.\r\n" * 200
    msg = (f"From: Shop <shop@example.net>\r\nTo: kunde{n}@example.net\r\n"
           f"Subject: Bestellung {n}\r\nDate: Mon, 14 Dec 2026 13:30:16 +0100\r\n"
           f"Message-ID: <{n}@example.net>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + text +
           "--b\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + body + "--b--\r\n")
    with open(os.path.join(out, f"{n:04d}.eml"), "w", newline="") as f:
        f.write(msg)
PY
chown -R nobody:nogroup "$dir/mail"
POP3_PASSWORD=bench-secret "$build/bench/pop3_bench" 127.0.0.1 21121 bench 3
