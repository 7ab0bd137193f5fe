#!/usr/bin/env bash
# The real job on a fresh machine, in one command (as root, Debian):
#
#   bash scripts/demo.sh
#
# Builds the programs (scripts/setup.sh), makes a demo installation on a new local database
# with "viveduvor --init" in a temporary folder, starts a throw-away Dovecot on 127.0.0.1
# (plain POP3 on port $DEMO_POP3_PORT, default 21130) holding a few sample messages, adds an
# account and a filter with viveduvor-db, runs one viveduvor cycle, prints the stored rows,
# the report file and the attachment files, and stops Dovecot. The installation folder is
# left behind for a closer look; its path is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# VIVEDUVOR_BUILD names a build folder to take the programs from instead of building.
if [ -n "${VIVEDUVOR_BUILD:-}" ]; then
  bin=$VIVEDUVOR_BUILD
else
  bash scripts/setup.sh
  bin=build/release
fi
port=${DEMO_POP3_PORT:-21130}

demo=$(mktemp -d /tmp/viveduvor-demo.XXXXXX)
# Dovecot reads its users and mail as an unprivileged user.
chmod 755 "$demo"
dovecot=$demo/dovecot
install=$demo/install
stop_dovecot() {
  POP3_PORT=$((port + 1)) POP3_PLAIN_PORT=$port POP3S_PORT=0 \
    bash tests/support/dovecot.sh stop "$dovecot" >/dev/null 2>&1 || true
}
trap stop_dovecot EXIT

echo "== a new installation: $install"
"$bin/app/viveduvor" --init "$install"
ls -F "$install"

echo "== a throw-away Dovecot on 127.0.0.1:$port with four messages"
POP3_PORT=$((port + 1)) POP3_PLAIN_PORT=$port POP3S_PORT=0 \
  bash tests/support/dovecot.sh start "$dovecot"
echo "demo:{PLAIN}demo" >"$dovecot/passwd"
maildir=$dovecot/mail/demo
mkdir -p "$maildir/new" "$maildir/cur" "$maildir/tmp"
today=$(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S +0000')
crlf() { sed 's/$/\r/'; }
# A message's file name is its unique id (UIDL).
crlf <examples/order-confirmation.eml >"$maildir/new/demo-1"
crlf >"$maildir/new/demo-2" <<MAIL
From: "Ana Weber" <ana.weber@example.org>
To: shop@example.net
Subject: Rechnung 2026-117
Date: $today
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="grenze"

--grenze
Content-Type: text/plain; charset=utf-8

Guten Tag, anbei die Rechnung als Textdatei.
--grenze
Content-Type: text/plain; name="rechnung-117.txt"
Content-Disposition: attachment; filename="rechnung-117.txt"
Content-Transfer-Encoding: base64

$(printf 'Rechnung 2026-117\nBetrag: 49,90 EUR\n' | base64)
--grenze--
MAIL
crlf >"$maildir/new/demo-3" <<MAIL
From: Werbung <news@angebote.example>
To: shop@example.net
Subject: Newsletter: 20 % auf alles
Date: $today
Content-Type: text/plain; charset=utf-8

Nur heute!
MAIL
crlf >"$maildir/new/demo-4" <<MAIL
From: Kai Berg <kai.berg@example.net>
To: shop@example.net
Subject: Frage zur Lieferung
Date: $today
Content-Type: text/plain; charset=utf-8

Wann kommt meine Bestellung?
MAIL
chown -R nobody:nogroup "$maildir"
# Dovecot reads its passwd file at most once a second.
sleep 1.1

echo "== the account, and a filter that files newsletters into the folder Werbung"
"$bin/tools/viveduvor-db" "$install/db.vdb" \
  "INSERT INTO emailaccounts (typ, pop, username, kennwort, delmails)
     VALUES ('1', '127.0.0.1($port)', 'demo', 'demo', '0');
   INSERT INTO emailfilter (accountid, schritt1, schritt2, schritt3, schritt4, target)
     VALUES (1, 0, 'betreff', 'newsletter', 1, 'Werbung');
   INSERT INTO kunden (email, UserID) VALUES ('kai.berg@example.net', 'kaiberg')" >/dev/null

echo "== one mail-check cycle"
"$bin/app/viveduvor" "$install/"

echo "== the stored messages"
"$bin/tools/viveduvor-db" "$install/db.vdb" \
  "SELECT id, uid, von, betreff, Datum, Fach, Anhang FROM emails ORDER BY id"
echo "== the card entry of the known customer"
"$bin/tools/viveduvor-db" "$install/db.vdb" "SELECT kundenid, art, eintrag, datei FROM karteikarte"
echo "== tmp/neuemails.txt"
tr -d '\r' <"$install/tmp/neuemails.txt"
echo "== the attachment files in data/mailattach/"
for file in "$install"/data/mailattach/*; do
  echo "--- ${file##*/}"
  cat "$file"
done
echo "== done; the installation stays in $install"
