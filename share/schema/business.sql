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
// back after posting the row of a message. Bodies, header text and lists are LONGVARCHAR (memo),
// so their length is not limited. Names, hosts and folders are VARCHAR.

CREATE TABLE userliste (
  id AUTOINC,
  name VARCHAR(100));

CREATE TABLE emailaccounts (
  id AUTOINC,
  typ VARCHAR(10),
  pop VARCHAR(200),
  username VARCHAR(200),
  kennwort VARCHAR(200),
  delmails VARCHAR(10));

CREATE TABLE emailfilter (
  id AUTOINC,
  accountid INTEGER,
  schritt1 INTEGER,
  schritt2 VARCHAR(100),
  schritt3 VARCHAR(400),
  schritt4 INTEGER,
  target VARCHAR(200));
CREATE INDEX emailfilter_account ON emailfilter (accountid);

CREATE TABLE emails (
  id AUTOINC,
  uid VARCHAR(250),
  accountid INTEGER,
  betreff LONGVARCHAR,
  von LONGVARCHAR,
  Absender LONGVARCHAR,
  Datum TIMESTAMP,
  Empfaenger LONGVARCHAR,
  TextPlain LONGVARCHAR,
  Text LONGVARCHAR,
  cc LONGVARCHAR,
  bcc LONGVARCHAR,
  Header LONGVARCHAR,
  Anhang LONGVARCHAR,
  Fach VARCHAR(200),
  Marker VARCHAR(200));
// A message is stored once per account: a second row with its uid is refused. The index also
// serves the look-ups of known messages by uid and account.
CREATE UNIQUE INDEX emails_uid ON emails (uid, accountid);
CREATE INDEX emails_datum ON emails (Datum);

CREATE TABLE kunden (
  id AUTOINC,
  email VARCHAR(200),
  UserID VARCHAR(200));
CREATE INDEX kunden_email ON kunden (email);
CREATE INDEX kunden_userid ON kunden (UserID);

CREATE TABLE karteikarte (
  id AUTOINC,
  kundenid INTEGER,
  art VARCHAR(50),
  eintrag LONGVARCHAR,
  datei VARCHAR(50),
  datum TIMESTAMP);

CREATE TABLE transaktionen (
  id VARCHAR(50),
  title LONGVARCHAR,
  wrnummer LONGVARCHAR,
  PRIMARY KEY (id));

// The settings: a level-3 table ordered by its index file listersetup_key.ind, as the tool
// opens it. KEY is a reserved word, so the column name stands in double quotes.
CREATE TABLE listersetup LEVEL 3 (
  "key" VARCHAR(200),
  value LONGVARCHAR);
CREATE UNIQUE INDEX listersetup_key ON listersetup ("key");
