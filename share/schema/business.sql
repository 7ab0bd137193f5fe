// The business tables the mail-check tool reads and writes, for a new local database:
//
//   viveduvor-db --create INSTALL_DIR/db.vdb < share/schema/business.sql
//
// or, with the installation folder around it, with viveduvor --init INSTALL_DIR. Only the
// tables and columns the tool uses are here, the shop application adds its own.
//
// Comments hold no quotes and no semicolons: the script is cut into statements at every
// semicolon outside quotes.
//
// Ids are AUTOINC columns: the database numbers each new row, and the tool reads the number
// back after posting the row of a message. Texts are wide (UTF-16) columns, so mail in any
// script is stored as it came: bodies, header text and lists are LONGVARWCHAR (wide memo,
// not limited in length), names, hosts and folders VARWCHAR.

CREATE TABLE userliste (
  id AUTOINC,
  name VARWCHAR(100));

CREATE TABLE emailaccounts (
  id AUTOINC,
  typ VARWCHAR(10),
  pop VARWCHAR(200),
  username VARWCHAR(200),
  kennwort VARWCHAR(200),
  delmails VARWCHAR(10));

CREATE TABLE emailfilter (
  id AUTOINC,
  accountid INTEGER,
  schritt1 INTEGER,
  schritt2 VARWCHAR(100),
  schritt3 VARWCHAR(400),
  schritt4 INTEGER,
  target VARWCHAR(200));
CREATE INDEX emailfilter_account ON emailfilter (accountid);

CREATE TABLE emails (
  id AUTOINC,
  uid VARWCHAR(250),
  accountid INTEGER,
  betreff LONGVARWCHAR,
  von LONGVARWCHAR,
  Absender LONGVARWCHAR,
  Datum TIMESTAMP,
  Empfaenger LONGVARWCHAR,
  TextPlain LONGVARWCHAR,
  Text LONGVARWCHAR,
  cc LONGVARWCHAR,
  bcc LONGVARWCHAR,
  Header LONGVARWCHAR,
  Anhang LONGVARWCHAR,
  Fach VARWCHAR(200),
  Marker VARWCHAR(200));
// A message is stored once per account: a second row with its uid is refused. The index also
// serves the look-ups of known messages by uid and account.
CREATE UNIQUE INDEX emails_uid ON emails (uid, accountid);
CREATE INDEX emails_datum ON emails (Datum);

CREATE TABLE kunden (
  id AUTOINC,
  email VARWCHAR(200),
  UserID VARWCHAR(200));
CREATE INDEX kunden_email ON kunden (email);
CREATE INDEX kunden_userid ON kunden (UserID);

CREATE TABLE karteikarte (
  id AUTOINC,
  kundenid INTEGER,
  art VARWCHAR(50),
  eintrag LONGVARWCHAR,
  datei VARWCHAR(50),
  datum TIMESTAMP);

CREATE TABLE transaktionen (
  id VARWCHAR(50),
  title LONGVARWCHAR,
  wrnummer LONGVARWCHAR,
  PRIMARY KEY (id));

// The settings: a level-3 table ordered by its index file listersetup_key.ind, as the tool
// opens it. KEY is a reserved word, so the column name stands in double quotes. The index
// is not unique: at level 3 it orders without regard to letter case, and keys that differ
// only in case are different settings.
CREATE TABLE listersetup LEVEL 3 (
  "key" VARWCHAR(200),
  value LONGVARWCHAR);
CREATE INDEX listersetup_key ON listersetup ("key");
