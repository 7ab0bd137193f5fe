#!/usr/bin/env bash
# One whole mail-check cycle over 1,000 new messages, on each kind of business database,
# against fetching the same messages with curl. A throw-away Dovecot and PostgreSQL on
# 127.0.0.1 serve the run; each cycle stores every message in the emails table and its
# attachments as files:
#   postgres  the server database over ODBC
#   file      a local single-file database (viveduvor --init)
#   directory a local directory database (viveduvor --init --directory)
#
#   bench/check_mail_vs_curl.sh BUILD_DIR [ROUNDS]   (a Release build of viveduvor and
#                                                    viveduvor-db; curl on the PATH)
#
# Every round runs each cycle from the same state: the messages new on the server (the
# accounts keep them, delmails 0), the tool's memory of handled messages gone, no
# attachment files and an empty emails table (the local databases copied back from the
# state right after their set-up). Prints the best time of each over the rounds with its
# messages per second, and the ratios of the local cycles to the PostgreSQL cycle and to
# curl, best against best.
set -euo pipefail
build=${1:?usage: check_mail_vs_curl.sh BUILD_DIR [ROUNDS]}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$build/app/viveduvor
shell=$build/tools/viveduvor-db
for program in "$tool" "$shell"; do
  [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done
dir=$(mktemp -d /tmp/check_mail_bench.XXXXXX)
export PG_PORT=21553
# The server's default: a stored row is on the device when its statement returns, as it is
# in the local database. PG_FSYNC=off measures the server without that.
export PG_FSYNC=${PG_FSYNC:-on}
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

accounts="INSERT INTO emailaccounts (typ,pop,username,kennwort,delmails)
  VALUES ('1','127.0.0.1(21131)','bench','bench-secret','0')"
kinds=(postgres file directory)
# The tool opens its local database in server mode too.
"$tool" --init "$dir/postgres-install" >/dev/null
cp "$dir/postgres/odbc.txt" "$dir/postgres-install/provider.ini"
psql -f "$root/tests/fixtures/server/schema.sql"
psql -c "$accounts"
"$tool" --init "$dir/file-install" >/dev/null
"$tool" --init --directory "$dir/directory-install" >/dev/null
for kind in file directory; do
  "$shell" "$dir/$kind-install/db.vdb" "$accounts" >/dev/null
  cp -a "$dir/$kind-install/db.vdb" "$dir/$kind-empty.vdb"
done

# Back to the state after the set-up, then one cycle; the time of the cycle alone.
run_cycle() {
  local kind=$1 install=$dir/$1-install stored
  if [ "$kind" = postgres ]; then
    psql -c "TRUNCATE emails, karteikarte"
  else
    # The journal of a single-file database goes too: it belongs to the copy replaced.
    rm -rf "$install/db.vdb" "$install/db.vdb.journal"
    cp -a "$dir/$kind-empty.vdb" "$install/db.vdb"
  fi
  # The messages are new again: the tool's memory of the handled ones goes too.
  rm -f "$install/data/mailattach/"* "$install/tmp/viveduvor-konto-"*
  local start
  start=$(now)
  "$tool" "$install" 2>/dev/null
  elapsed=$(calc "$(now) - $start")
  if [ "$kind" = postgres ]; then
    stored=$(psql -c "SELECT count(*) FROM emails")
  else
    stored=$("$shell" --json "$install/db.vdb" "SELECT count(*) FROM emails" | tr -d '[] ')
  fi
  [ "$stored" = 1000 ] || { echo "the $kind cycle stored $stored messages, not 1000" >&2; exit 1; }
}

curl_config=$dir/curl.config
{
  echo 'user = "bench:bench-secret"'
  for n in $(seq 1 1000); do
    printf 'url = "pop3://127.0.0.1:21131/%d"\noutput = "/dev/null"\n' "$n"
  done
} >"$curl_config"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
declare -A best
for kind in "${kinds[@]}" curl; do best[$kind]=1e9; done
for round in $(seq 1 "$rounds"); do
  line="round $round:"
  for kind in "${kinds[@]}"; do
    run_cycle "$kind"
    line+=$(printf ' %s %.3f s,' "$kind" "$elapsed")
    best[$kind]=$(calc "($elapsed < ${best[$kind]}) ? $elapsed : ${best[$kind]}")
  done
  start=$(now)
  curl --silent --show-error --fail --config "$curl_config"
  elapsed=$(calc "$(now) - $start")
  best[curl]=$(calc "($elapsed < ${best[curl]}) ? $elapsed : ${best[curl]}")
  printf '%s curl %.3f s\n' "$line" "$elapsed"
done
printf 'PostgreSQL fsync=%s\n' "$PG_FSYNC"
printf 'messages: 1000 (%d MB in the mailbox), attachments saved: %d\n' "$megabytes" \
  "$(ls "$dir/file-install/data/mailattach" | wc -l)"
for kind in "${kinds[@]}" curl; do
  case $kind in
    postgres) label='cycle on PostgreSQL:' ;;
    file) label='cycle on a single-file database:' ;;
    directory) label='cycle on a directory database:' ;;
    curl) label='curl (RETR only):' ;;
  esac
  printf '%-34s %7.3f s  %5.0f messages/s\n' "$label" "${best[$kind]}" \
    "$(calc "1000 / ${best[$kind]}")"
done
for kind in file directory; do
  printf '%-10s local/PostgreSQL %.2f (goal: at most 1), local/curl %.2f (goal: at most 1.5)\n' \
    "$kind:" "$(calc "${best[$kind]} / ${best[postgres]}")" "$(calc "${best[$kind]} / ${best[curl]}")"
done
