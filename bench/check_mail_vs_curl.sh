#!/usr/bin/env bash
# One whole mail-check cycle over 1,000 new messages against fetching the same messages with
# curl. A throw-away Dovecot and PostgreSQL on 127.0.0.1 serve both; the cycle stores every
# message in the emails table and its attachments as files.
#
#   bench/check_mail_vs_curl.sh BUILD_DIR [ROUNDS]   (a Release build; curl on the PATH)
#
# Prints the best time of each over the rounds, the cycle's messages per second and the
# ratio cycle / curl (best against best, and the median of the rounds' own ratios).
set -euo pipefail
build=${1:?usage: check_mail_vs_curl.sh BUILD_DIR [ROUNDS]}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$build/app/viveduvor
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
dir=$(mktemp -d /tmp/check_mail_bench.XXXXXX)
export PG_PORT=21553
cleanup() {
  bash "$root/tests/support/dovecot.sh" stop "$dir/dovecot" || true
  bash "$root/tests/support/postgres.sh" stop "$dir/postgres" || true
  rm -rf "$dir"
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT && echo "kept $dir"
POP3_PORT=21130 POP3_PLAIN_PORT=21131 POP3S_PORT=0 \
  bash "$root/tests/support/dovecot.sh" start "$dir/dovecot" >/dev/null
bash "$root/tests/support/postgres.sh" start "$dir/postgres"
psql() { bash "$root/tests/support/postgres.sh" psql "$dir/postgres" "$@"; }

# 1,000 messages: a third short plain texts, a third longer HTML mails with a text part,
# a third with a PDF attachment of 20 to 200 KB.
box=$dir/dovecot/mail/bench
echo 'bench:{PLAIN}bench-secret' >"$dir/dovecot/passwd"
mkdir -p "$box/new" "$box/cur" "$box/tmp"
python3 - "$box/new" <<'PY'
import base64, os, random, sys
random.seed(11)
out = sys.argv[1]
for n in range(1, 1001):
    head = (f"From: Kunde {n} <kunde{n}@example.net>\r\nTo: shop@example.org\r\n"
            f"Subject: Frage zu Bestellung {n}\r\nDate: Mon, 14 Dec 2026 13:{n % 60:02d}:16 +0100\r\n"
            f"Message-ID: <{n}@example.net>\r\nMIME-Version: 1.0\r\n")
    text = "Guten Tag,\r\n" + "wann wird meine Bestellung verschickt? Vielen Dank f=FCr die Antwort.\r\n" * random.randint(3, 40)
    kind = n % 3
    if kind == 0:
        msg = head + "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + text
    elif kind == 1:
        html = "<html><body>" + "<p>Ihre Bestellung wurde versandt.</p>\r\n" * random.randint(50, 400) + "</body></html>\r\n"
        msg = (head + "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
               "--a\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + text +
               "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "--a--\r\n")
    else:
        payload = os.urandom(random.randint(20000, 200000))
        body = base64.encodebytes(payload).decode().replace("\n", "\r\n")
        msg = (head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + text +
               f"--b\r\nContent-Type: application/pdf; name=\"rechnung{n}.pdf\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" + body + "--b--\r\n")
    with open(os.path.join(out, f"{n:04d}.eml"), "w", newline="") as f:
        f.write(msg)
PY
chown -R nobody:nogroup "$dir/dovecot/mail"
megabytes=$(du -sm "$box/new" | cut -f1)

install=$dir/install
mkdir -p "$install/tmp" "$install/data/mailattach"
cp "$dir/postgres/odbc.txt" "$install/provider.ini"
psql -f "$root/tests/fixtures/server/schema.sql"
psql -c "INSERT INTO emailaccounts (typ,pop,username,kennwort,delmails) VALUES ('1','127.0.0.1(21131)','bench','bench-secret','0')"

curl_config=$dir/curl.config
{
  echo 'user = "bench:bench-secret"'
  for n in $(seq 1 1000); do
    printf 'url = "pop3://127.0.0.1:21131/%d"\noutput = "/dev/null"\n' "$n"
  done
} >"$curl_config"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
best_cycle=1e9
best_curl=1e9
ratios=()
for round in $(seq 1 "$rounds"); do
  psql -c "TRUNCATE emails, karteikarte"
  # The messages are new again: the tool's memory of the handled ones goes too.
  rm -f "$install/data/mailattach/"* "$install/tmp/viveduvor-konto-"*
  start=$(now)
  "$tool" "$install" 2>/dev/null
  cycle=$(calc "$(now) - $start")
  stored=$(psql -c "SELECT count(*) FROM emails")
  [ "$stored" = 1000 ] || { echo "the cycle stored $stored messages, not 1000" >&2; exit 1; }
  start=$(now)
  curl --silent --show-error --fail --config "$curl_config"
  fetch=$(calc "$(now) - $start")
  printf 'round %d: cycle %.3f s, curl %.3f s, ratio %.2f\n' "$round" "$cycle" "$fetch" \
    "$(calc "$cycle / $fetch")"
  ratios+=("$(calc "$cycle / $fetch")")
  best_cycle=$(calc "($cycle < $best_cycle) ? $cycle : $best_cycle")
  best_curl=$(calc "($fetch < $best_curl) ? $fetch : $best_curl")
done
printf 'messages: 1000 (%d MB in the mailbox), attachments saved: %d\n' "$megabytes" \
  "$(ls "$install/data/mailattach" | wc -l)"
printf 'cycle (store, file, attachments): %.3f s  %.0f messages/s\n' "$best_cycle" \
  "$(calc "1000 / $best_cycle")"
printf 'curl (RETR only):                 %.3f s  %.0f messages/s\n' "$best_curl" \
  "$(calc "1000 / $best_curl")"
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')
printf 'ratio cycle/curl: %.2f best against best, %.2f median of the rounds (goal: at most 2)\n' \
  "$(calc "$best_cycle / $best_curl")" "$median"
