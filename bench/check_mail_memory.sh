#!/usr/bin/env bash
# Peak memory of the mail-check tool while it retrieves and stores one large message, against
# the size S of that message. A throw-away Dovecot and PostgreSQL on 127.0.0.1 serve the run.
#
#   bench/check_mail_memory.sh BUILD_DIR [MEGABYTES]   (a Release build; default 40 MB)
#
# Three messages of about S bytes each, one per run: a plain-text body, an HTML body beside a
# text body, and a base64 attachment. Prints each run's peak resident set (GNU time's maximum
# RSS), the peak of a run with an empty mailbox, and (peak - empty) / S. Goal: below 3.
set -euo pipefail
build=${1:?usage: check_mail_memory.sh BUILD_DIR [MEGABYTES]}
megabytes=${2:-40}
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$build/app/viveduvor
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 1; }
dir=$(mktemp -d /tmp/check_mail_memory.XXXXXX)
export PG_PORT=21563
cleanup() {
  bash "$root/tests/support/dovecot.sh" stop "$dir/dovecot" || true
  bash "$root/tests/support/postgres.sh" stop "$dir/postgres" || true
  rm -rf "$dir"
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT && echo "kept $dir"
POP3_PORT=21140 POP3_PLAIN_PORT=21141 POP3S_PORT=0 \
  bash "$root/tests/support/dovecot.sh" start "$dir/dovecot" >/dev/null
bash "$root/tests/support/postgres.sh" start "$dir/postgres"
psql() { bash "$root/tests/support/postgres.sh" psql "$dir/postgres" "$@"; }

box=$dir/dovecot/mail/big
echo 'big:{PLAIN}big-secret' >"$dir/dovecot/passwd"
mkdir -p "$box/new" "$box/cur" "$box/tmp" "$dir/messages"
python3 - "$dir/messages" "$megabytes" <<'PY'
import base64, os, sys
out, size = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
head = ("From: Kunde <kunde@example.net>\r\nTo: shop@example.org\r\nSubject: Gross\r\n"
        "Date: Mon, 14 Dec 2026 13:00:00 +0100\r\nMIME-Version: 1.0\r\n")
line = "Ihre Bestellung wurde versandt, vielen Dank fuer Ihren Einkauf bei uns.\r\n"
text = line * (size // len(line))
html = "<p>" + "Ihre Bestellung wurde versandt.</p>\r\n<p>" * (size // 2 // 40) + "</p>\r\n"
messages = {
    "text": head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text,
    "html": head + "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text[: size // 2] +
            "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "--a--\r\n",
    "attachment": head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nAnbei.\r\n--b\r\nContent-Type: application/pdf; "
            "name=\"gross.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            base64.encodebytes(os.urandom(size * 3 // 4)).decode().replace("\n", "\r\n") +
            "--b--\r\n",
}
for name, text in messages.items():
    with open(os.path.join(out, name), "w", newline="") as f:
        f.write(text)
PY
chown -R nobody:nogroup "$dir/dovecot/mail"

install=$dir/install
mkdir -p "$install/tmp" "$install/data/mailattach"
cp "$dir/postgres/odbc.txt" "$install/provider.ini"
psql -f "$root/tests/fixtures/server/schema.sql"
psql -c "INSERT INTO emailaccounts (typ,pop,username,kennwort,delmails) VALUES ('1','127.0.0.1(21141)','big','big-secret','1')"

peak() {  # one run; prints its maximum resident set in KiB
  /usr/bin/time -f '%M' -o "$dir/time.txt" "$tool" "$install" 2>/dev/null
  cat "$dir/time.txt"
}
empty=$(peak)
printf 'empty mailbox: %d MiB peak\n' $((empty / 1024))
for name in text html attachment; do
  cp "$dir/messages/$name" "$box/new/$name"
  chown nobody:nogroup "$box/new/$name"
  bytes=$(stat -c %s "$dir/messages/$name")
  kib=$(peak)
  [ "$(psql -c "SELECT count(*) FROM emails WHERE uid = '$name'")" = 1 ] ||
    { echo "the $name message was not stored" >&2; exit 1; }
  awk -v n="$name" -v s="$bytes" -v p="$kib" -v e="$empty" 'BEGIN {
    printf "%-10s S = %5.1f MiB  peak %6.1f MiB  (peak - empty) / S = %.2f\n",
           n, s / 1048576, p / 1024, (p - e) * 1024 / s }'
done
