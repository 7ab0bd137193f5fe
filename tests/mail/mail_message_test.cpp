/*
 * Checks how MailMessage and MailPart turn raw message text into header lines and a tree of parts,
 * read and change header values, parameters and addresses, convert dates, sort parts into plain
 * and HTML bodies and attachments, decode transfer encodings, and lift uuencoded blocks out of
 * plain bodies. Each case builds a message with Parse, usually with the header flag set, and then
 * checks accessors on the message or its sub-parts. TextPlain, TextHTML, AttachList and the
 * remembered multipart parts are checked only after FindParts, because the classification fills
 * them. A global environment pins the mime.types table before any test runs, and the date tests
 * pin Central European time, so expected file names and times do not depend on the machine.
 */
#include "mail/mail_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/encodings.h"
#include "mail/header_codecs.h"
#include "mail/mail_part.h"
#include "platform/date_time.h"
#include "tests/support/scoped_time_zone.h"

namespace mail {
namespace {

// The content-type lookups read a mime.types file; the tests pin a small one so that the
// expected names do not depend on the machine's tables.
constexpr char kMimeTypes[] =
    "# types known to the message tests\n"
    "application/pdf pdf\n"
    "application/zip zip\n"
    "image/gif gif\n"
    "image/jpeg jpeg jpg\n"
    "image/png png\n"
    "message/rfc822 eml\n"
    "text/html html htm\n"
    "text/plain txt text\n";

// Registered as a global environment, so gtest calls SetUp once before the first test and TearDown
// once after the last one.
class PinnedMimeTypes : public testing::Environment {
 public:
  void SetUp() override {
    // The process id in the file name keeps test processes that share one temporary directory from
    // overwriting or removing each other's table.
    path_ = testing::TempDir() + "viveduvor_mime_" + std::to_string(getpid()) + ".types";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the environment variable points the lookups at the file.
    std::ofstream(path_) << kMimeTypes;
    // The overwrite flag 1 replaces any value already set in the environment, so the pinned table
    // is used even when the caller set the variable.
    setenv("VIVEDUVOR_MIME_TYPES", path_.c_str(), 1);
  }
  // Only the file is removed; the environment variable stays set for the rest of the process.
  void TearDown() override { std::remove(path_.c_str()); }

 private:
  // Set by SetUp and read by TearDown to remove the same file.
  std::string path_;
};

// Registration runs during static initialisation, before main starts the tests; gtest takes
// ownership of the environment object. The variable exists only so that the call runs.
[[maybe_unused]] testing::Environment* const kPinnedMimeTypes =
    testing::AddGlobalTestEnvironment(new PinnedMimeTypes);

// The message is on the heap so that tests can compare part pointers such as Parent() and
// AttachList() entries with message.get(). The flag true means the text starts with a header; the
// test that passes false shows the whole text going into the body.
std::unique_ptr<MailMessage> ParseMessage(std::string_view text) {
  auto message = std::make_unique<MailMessage>();
  message->Parse(text, true);
  return message;
}

// Joins with a bare LF and adds no trailing break, for example {"a", "b"} gives "a\nb" and an
// empty vector gives "". This differs from mail::JoinLines, which the tests use where CR LF
// joining is expected.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// at() throws std::out_of_range for a bad index instead of reading past the end. The sub-parts are
// held through pointers, so dereferencing gives a mutable part even through a const parent.
MailPart& SubPart(const MailPart& part, std::size_t index) { return *part.SubParts().at(index); }

// A literal that may hold zero bytes, without its terminating zero.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the terminating zero, so Bytes("ab\0=41") has N = 7 and yields six bytes with the
  // inner zero kept, where building from a plain const char* would stop at the first zero.
  return std::string(text, N - 1);
}

// --- Header lines ---

TEST(MailHeaderTest, UnfoldsAndNormalisesLines) {
  // Each case lists the header lines that Header() should hold after unfolding, collapsing blanks
  // outside quotes and normalising the letter case of names.
  const struct {
    const char* header;
    std::vector<std::string> lines;
  } cases[] = {
      {"subject:  Hello   World \r\n", {"Subject: Hello World"}},
      {"Subject: Hello\r\n\tWorld\r\n", {"Subject: Hello World"}},
      {"To: a@example.com,\r\n    b@example.com\r\nCc: c@example.com\r\n",
       {"To: a@example.com, b@example.com", "Cc: c@example.com"}},
      {"content-id: <part1@example.com>\r\nMESSAGE-ID: <1@mx.example.com>\r\n",
       {"Content-ID: <part1@example.com>", "Message-ID: <1@mx.example.com>"}},
      {"CONTENT-TYPE: text/plain\r\nx-mailer: Mailwerk 3\r\nmime-version: 1.0\r\n",
       {"Content-Type: text/plain", "X-Mailer: Mailwerk 3", "Mime-Version: 1.0"}},
      // Only a name ending in "-id" gets "ID".
      {"x-uid: 17\r\nx-original-message-id: <9@h>\r\n",
       {"X-Uid: 17", "X-Original-Message-ID: <9@h>"}},
      // Blanks inside double quotes stay as they are.
      {"Content-Type: text/plain;   name=\"a   b.txt\"\r\n",
       {"Content-Type: text/plain; name=\"a   b.txt\""}},
      // Bare LF ends a line too.
      {"Subject: one\nFrom: a@example.com\n", {"Subject: one", "From: a@example.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // The extra CR LF gives the empty line that ends the header, so the body check shows that the
    // header handling leaves the body alone.
    const auto message = ParseMessage(std::string(c.header) + "\r\nbody\r\n");
    EXPECT_EQ(message->Header(), c.lines);
    EXPECT_EQ(message->RawBody(), "body\r\n");
  }
}

// The cases show that Subject, Comments and X-Mailer are taken whole as free text, while the other
// headers end at the first ";" outside double quotes; quotes are removed only when they enclose
// the whole value.
TEST(MailHeaderTest, GetHeaderValueReadsTheMainValue) {
  const struct {
    const char* line;
    const char* value;
  } cases[] = {
      // Free text is taken whole; a structured value ends at the first ";" outside quotes.
      {"Subject: Preis; Angebot", "Preis; Angebot"},
      {"Subject: Robert'); DROP TABLE emails;--", "Robert'); DROP TABLE emails;--"},
      {"Comments: a; b", "a; b"},
      {"X-Mailer: Mailwerk; Version 3", "Mailwerk; Version 3"},
      {"Content-Type: \"text/plain\"; charset=us-ascii", "text/plain"},
      {"Content-Disposition: attachment; filename=a.pdf", "attachment"},
      {"Content-Transfer-Encoding: base64; x=1", "base64"},
      {"Received: from relay by mx; Mon, 14 Dec 2026 13:30:16 +0100", "from relay by mx"},
      {"Resent-To: a@example.com; b@example.com", "a@example.com"},
      {"X-Note: 'single'", "single"},
      {"X-Note: ''", "''"},
      {"Subject: \"Angebot; neu\"", "Angebot; neu"},
      // A ";" inside double quotes does not end the value.
      {"Content-Description: \"a;b\" rest; param=1", "\"a;b\" rest"},
      // Adjacent ISO-8859-1 Q words are joined; other spellings are left alone.
      {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?ISO-8859-1?Q?_aus?=",
       "=?ISO-8859-1?Q?Gr=FC=DFe_aus?="},
      {"Subject: =?iso-8859-1?q?a?= =?iso-8859-1?q?b?=", "=?iso-8859-1?q?a?= =?iso-8859-1?q?b?="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = c.line;
    // The header line is followed directly by the empty line, so the message has no body.
    const auto message = ParseMessage(line + "\r\n\r\n");
    // The header name is everything before the first colon, for example "Subject" from "Subject:
    // Preis; Angebot".
    EXPECT_EQ(message->GetHeaderValue(line.substr(0, line.find(':'))), c.value);
  }
}

// The header names here overlap by prefix ("To-Do" and "To") and repeat with different case
// ("Received" and "received").
TEST(MailHeaderTest, HeaderNamesMatchWholeAndWithoutCase) {
  const auto message = ParseMessage(
      "To-Do: nothing\r\nReceived: from first\r\nreceived: from second\r\n"
      "Content-Type: TEXT/Plain\r\nSUBJECT: a; b\r\n\r\n");
  // A name must match whole, so "To-Do" is not found by a lookup for "To".
  EXPECT_FALSE(message->HasHeader("To"));
  EXPECT_EQ(message->GetHeaderValue("To"), "");
  EXPECT_TRUE(message->HasHeader("RECEIVED"));
  // Of two headers with the same name, the first one in the header is read.
  EXPECT_EQ(message->GetHeaderValue("received"), "from first");
  // GetContentType gives the value in lower case, while GetHeaderValue keeps the case as written.
  EXPECT_EQ(message->GetContentType(), "text/plain");
  EXPECT_EQ(message->GetHeaderValue("Content-Type"), "TEXT/Plain");
  EXPECT_EQ(message->GetHeaderValue("subject"), "a; b");
  EXPECT_EQ(message->GetHeaderValue("CONTENT-type"), "TEXT/Plain");
}

TEST(MailHeaderTest, GetHeaderParamReadsNamedParameters) {
  // This header holds a quoted boundary with ";" inside, blanks around "=", a bare flag without
  // "=", and an empty quoted value.
  const auto message = ParseMessage(
      "Content-Type: multipart/mixed; BOUNDARY=\"=_a;b\"; charset = utf-8 ; x-name=1\r\n"
      "Content-Disposition: attachment; filename=\"Bericht Q3.pdf\"; size=1024; flag\r\n"
      "X-Empty: v; name=\"\"\r\n\r\n");
  const struct {
    const char* header;
    const char* param;
    const char* value;
  } cases[] = {
      {"Content-Type", "boundary", "=_a;b"},
      {"content-type", "Charset", "utf-8"},
      {"Content-Type", "name", ""},  // x-name is another parameter
      {"Content-Type", "x-name", "1"},
      {"Content-Disposition", "filename", "Bericht Q3.pdf"},
      {"Content-Disposition", "SIZE", "1024"},
      {"Content-Disposition", "flag", ""},
      {"X-Empty", "name", ""},
      {"Missing", "name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " " + c.param);
    EXPECT_EQ(message->GetHeaderParam(c.header, c.param), c.value);
    // HasHeaderParam is expected to be true exactly when the value is non-empty, so the bare
    // "flag" and name="" count as absent.
    EXPECT_EQ(message->HasHeaderParam(c.header, c.param), *c.value != '\0');
  }
  // The boundary is the Content-Type parameter matched without case, with its quotes removed, so
  // the ";" inside survives.
  EXPECT_EQ(message->GetBoundary(), "=_a;b");
}

// SetHeaderValue matches the name without case and trims blanks from the new value. The parameters
// after the old main value are kept, a new header is appended at the end, and an empty value
// deletes the header.
TEST(MailHeaderTest, SetHeaderValueAddsReplacesAndDeletes) {
  const auto message =
      ParseMessage("Subject: old; older\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n");
  message->SetHeaderValue("content-type", "text/html");
  message->SetHeaderValue("Subject", "  new subject  ");
  message->SetHeaderValue("X-Priority", "3");
  EXPECT_EQ(message->Header(), (std::vector<std::string>{
                                   "Subject: new subject",
                                   "Content-Type: text/html; charset=us-ascii", "X-Priority: 3"}));
  message->SetHeaderValue("Subject", "");
  // Deleting a header that is not there changes nothing.
  message->SetHeaderValue("Not-There", "");
  EXPECT_EQ(message->Header(), (std::vector<std::string>{
                                   "Content-Type: text/html; charset=us-ascii", "X-Priority: 3"}));
}

// An existing parameter is matched without case and keeps its stored name, so "CHARSET" rewrites
// "charset". The value is stored as given, quotes included.
TEST(MailHeaderTest, SetHeaderParamReplacesOrAppends) {
  const auto message = ParseMessage("Content-Type: text/plain; charset=us-ascii\r\n\r\n");
  message->SetHeaderParam("Content-Type", "CHARSET", "utf-8");
  message->SetHeaderParam("Content-Type", "name", "\"notes.txt\"");
  // On a missing header the parameter is appended after an empty main value, which gives the line
  // "Content-Disposition: ; filename=notes.txt".
  message->SetHeaderParam("Content-Disposition", "filename", "notes.txt");
  EXPECT_EQ(message->Header(),
            (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8; name=\"notes.txt\"",
                                      "Content-Disposition: ; filename=notes.txt"}));
  // Reading the parameter removes the quotes that SetHeaderParam stored.
  EXPECT_EQ(message->GetHeaderParam("Content-Type", "name"), "notes.txt");
  // Setting the main value afterwards fills the empty slot in front of the parameter and keeps the
  // parameter.
  message->SetHeaderValue("Content-Disposition", "attachment");
  EXPECT_EQ(message->Header().back(), "Content-Disposition: attachment; filename=notes.txt");
}

// --- Addresses ---

TEST(MailAddressTest, ReadsSenderNameAndAddress) {
  // Only the first entry of From is read. A comment after the address is dropped, quoted angle
  // brackets stay in the name, and encoded words in the name are decoded to their raw bytes.
  const struct {
    const char* from;
    const char* name;
    const char* address;
  } cases[] = {
      {"\"Doe, John\" <john@example.com>", "Doe, John", "john@example.com"},
      {"john@example.com", "", "john@example.com"},
      {"John Doe <john@example.com>", "John Doe", "john@example.com"},
      {"<john@example.com>", "", "john@example.com"},
      {"=?utf-8?B?SsO8cmdlbiBXZWnDnw==?= <jw@example.de>", "J\xC3\xBCrgen Wei\xC3\x9F",
       "jw@example.de"},
      {"=?ISO-8859-1?Q?M=FCller?= <m@example.de>", "M\xFCller", "m@example.de"},
      // Quoted angle brackets belong to the name.
      {"\"Vertrieb <Nord>\" <nord@example.de>", "Vertrieb <Nord>", "nord@example.de"},
      {"first@example.com, Second <second@example.com>", "", "first@example.com"},
      {"Max <max@example.org> (Buero)", "Max", "max@example.org"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const auto message = ParseMessage("From: " + std::string(c.from) + "\r\n\r\n");
    EXPECT_EQ(message->GetFromName(), c.name);
    EXPECT_EQ(message->GetFromAddress(), c.address);
  }
}

TEST(MailAddressTest, ReadsReplyTo) {
  EXPECT_EQ(ParseMessage("From: a@example.com\r\nReply-To: Support Team <support@shop.example>"
                         "\r\n\r\n")
                ->GetReplyToAddress(),
            "support@shop.example");
  // Without a Reply-To header the address is empty, not the From address.
  EXPECT_EQ(ParseMessage("From: a@example.com\r\n\r\n")->GetReplyToAddress(), "");
}

// Each case gives the entries' names and addresses in order and the joined list, which is quoted
// where CommaList quotes an item, for example an empty address or one that contains a blank.
TEST(MailRecipientsTest, SplitsEntriesIntoNamesAndAddresses) {
  const struct {
    const char* to;
    std::vector<std::string> names;
    std::vector<std::string> addresses;
    const char* address_list;
  } cases[] = {
      {"\"Doe, John\" <john@example.com>, jane@example.com, Max Muster <max@example.org>",
       {"Doe, John", "", "Max Muster"},
       {"john@example.com", "jane@example.com", "max@example.org"},
       "john@example.com,jane@example.com,max@example.org"},
      // The main value of the header ends at the first ";" outside quotes.
      {"\"Team; Nord\" <nord@example.com>; sued@example.com",
       {"Team; Nord"},
       {"nord@example.com"},
       "nord@example.com"},
      {"=?ISO-8859-1?Q?J=F6rg?= <joerg@example.de>",
       {"J\xF6rg"},
       {"joerg@example.de"},
       "joerg@example.de"},
      // Without angle brackets the quoted characters are part of the address.
      {"\"x y\"@example.com", {""}, {"x y@example.com"}, "\"x y@example.com\""},
      // Here a ">" does not end the address; the next separator does.
      {"Team <team@example.com> (intern)",
       {"Team"},
       {"team@example.com(intern)"},
       "team@example.com(intern)"},
      {"<>", {""}, {""}, "\"\""},
      {"a@example.com,", {"", ""}, {"a@example.com", ""}, "a@example.com,"},
      {"", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const auto message = ParseMessage("To: " + std::string(c.to) + "\r\n\r\n");
    // HeaderName tells which header the list was built from.
    EXPECT_EQ(message->ToList().HeaderName(), "To");
    EXPECT_EQ(message->ToList().Names(), c.names);
    EXPECT_EQ(message->ToList().Addresses(), c.addresses);
    EXPECT_EQ(message->ToList().AddressList(), c.address_list);
  }
}

// Each list reads only its own header, and Names() keeps an empty entry for an address given
// without a name.
TEST(MailRecipientsTest, CcAndBccReadTheirOwnHeaders) {
  const auto message = ParseMessage(
      "To: to@example.com\r\nCc: Carla <cc@example.com>, cc2@example.com\r\n"
      "Bcc: hidden@example.com\r\n\r\n");
  EXPECT_EQ(message->CcList().HeaderName(), "Cc");
  EXPECT_EQ(message->CcList().AddressList(), "cc@example.com,cc2@example.com");
  EXPECT_EQ(message->CcList().Names(), (std::vector<std::string>{"Carla", ""}));
  EXPECT_EQ(message->BccList().HeaderName(), "Bcc");
  EXPECT_EQ(message->BccList().AddressList(), "hidden@example.com");
}

// The four addresses all have the same length, so the list has to follow the content of the To
// header, through Parse, SetHeaderValue, a direct edit and Clear.
TEST(MailRecipientsTest, RebuildsWhenTheHeaderChangesAtTheSameLength) {
  MailMessage message;
  message.Parse("To: anna@example.com\r\nSubject: one\r\n\r\n", true);
  EXPECT_EQ(message.ToList().AddressList(), "anna@example.com");
  message.Parse("To: bert@example.com\r\nSubject: two\r\n\r\n", true);
  EXPECT_EQ(message.ToList().AddressList(), "bert@example.com");
  message.SetHeaderValue("To", "carl@example.com");
  EXPECT_EQ(message.ToList().AddressList(), "carl@example.com");
  // MutableHeader edits the lines directly, without going through SetHeaderValue.
  message.MutableHeader()[0] = "To: dora@example.com";
  EXPECT_EQ(message.ToList().AddressList(), "dora@example.com");
  message.Clear();
  EXPECT_TRUE(message.ToList().Addresses().empty());
}

// --- Subject and date ---

TEST(MailMessageTest, GetSubjectDecodesEncodedWords) {
  // ISO-8859-1 Q words in upper case are joined before decoding, so the blank between them
  // disappears. The lower-case spelling is decoded word by word, so the separating blank and the
  // decoded "_" give two blanks. A folded line unfolds to one blank.
  const struct {
    const char* subject;
    const char* expected;
  } cases[] = {
      {"Re: [Ticket #42] Lieferung", "Re: [Ticket #42] Lieferung"},
      {"Preis; Angebot", "Preis; Angebot"},
      {"Order 123; shipped today", "Order 123; shipped today"},
      {"=?utf-8?Q?Bestellung;_versandt?=; heute", "Bestellung; versandt; heute"},
      {"\"Quoted subject\"", "Quoted subject"},
      {"=?ISO-8859-1?Q?Gr=FC=DFe?= =?ISO-8859-1?Q?_aus_Berlin?=",
       "Gr\xFC\xDF"
       "e aus Berlin"},
      // Not joined: the blank between the words stays.
      {"=?iso-8859-1?q?Gr=FC=DFe?= =?iso-8859-1?q?_aus?=",
       "Gr\xFC\xDF"
       "e  aus"},
      {"=?utf-8?B?SGFsbG8=?= Welt", "Hallo Welt"},
      {"=?UTF-8?B?SGFsbG8=?=\r\n =?UTF-8?B?V2VsdA==?=", "Hallo Welt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(ParseMessage("Subject: " + std::string(c.subject) + "\r\n\r\n")->GetSubject(),
              c.expected);
  }
}

// Central European time for the duration of a test.
class MailDateTest : public testing::Test {
 private:
  test_support::ScopedTimeZone time_zone_{test_support::kCet};
};

// Expected times are in Central European time, for example 08:15 at -0500 is 13:15 UTC and so
// 14:15 at +0100 in February; EST gives the same result as -0500.
TEST_F(MailDateTest, GetDateConvertsToLocalTime) {
  const struct {
    const char* date;
    const char* local;  // empty: unreadable
  } cases[] = {
      {"Thu, 01 Jan 2026 12:00:00 +0000", "01.01.2026 13:00:00"},
      {"Thu, 01 Jan 2026 12:00:00 GMT", "01.01.2026 13:00:00"},
      {"Mon, 14 Dec 2026 13:30:16 +0100", "14.12.2026 13:30:16"},
      {"Mon, 14 Dec 2026 13:30:16 +0100 (CET)", "14.12.2026 13:30:16"},
      {"14 Dec 2026 13:30 +0100", "14.12.2026 13:30:00"},
      {"Fri, 13 Feb 2026 08:15:00 -0500", "13.02.2026 14:15:00"},
      {"Fri, 13 Feb 2026 08:15:00 EST", "13.02.2026 14:15:00"},
      {"Tue, 5 2026", ""},
      {"Sat, 31 Feb 2026 10:00:00 +0100", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const platform::DateTime value =
        ParseMessage("Date: " + std::string(c.date) + "\r\n\r\n")->GetDate();
    // An empty expected text marks an unreadable date, which must come back as a
    // default-constructed DateTime.
    if (*c.local == '\0') {
      EXPECT_EQ(value, platform::DateTime{});
    } else {
      EXPECT_EQ(platform::FormatDateTime(value), c.local);
    }
  }
}

// SetDate rewrites the Date line where it stands and writes the offset in force on that day, +0100
// in December.
TEST_F(MailDateTest, SetDateReplacesTheHeader) {
  const auto message = ParseMessage("Date: Thu, 01 Jan 2026 12:00:00 +0000\r\nSubject: s\r\n\r\n");
  // ParseDateTime returns an optional, dereferenced here because the literal is known to be valid.
  const platform::DateTime value = *platform::ParseDateTime("14.12.2026 13:30:16");
  message->SetDate(value);
  EXPECT_EQ(message->Header(),
            (std::vector<std::string>{"Date: Mon, 14 Dec 2026 13:30:16 +0100", "Subject: s"}));
  EXPECT_EQ(platform::FormatDateTime(message->GetDate()), "14.12.2026 13:30:16");
}

// --- Multipart structure ---

TEST(MailParseTest, SplitsMultipartBodies) {
  // The CR LF in front of a delimiter line belongs to the delimiter, so "first\r\n--b" gives
  // "first" and "second\r\n\r\n--b" gives "second\r\n". The preamble stays as the parent's raw
  // body, and the epilogue after the closing delimiter is dropped.
  const struct {
    const char* name;
    const char* body;
    const char* preamble;
    std::vector<std::string> parts;  // raw bodies of the sub-parts
  } cases[] = {
      {"closed",
       "This is a multi-part message in MIME format.\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nsecond\r\n\r\n"
       "--b--\r\nepilogue\r\n",
       "This is a multi-part message in MIME format.\r\n",
       {"first", "second\r\n"}},
      {"closing delimiter missing",
       "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nlast\r\n",
       "",
       {"first", "last\r\n"}},
      {"ends with a delimiter line",
       "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\n",
       "",
       {"first"}},
      {"empty part skipped",
       "--b\r\n--b\r\nContent-Type: text/plain\r\n\r\nonly\r\n--b--\r\n",
       "",
       {"only"}},
      {"bare LF line ends",
       "--b\nContent-Type: text/plain\n\nfirst\n--b\nContent-Type: text/plain\n\nsecond\n--b--\n",
       "",
       {"first", "second"}},
      {"no delimiter lines", "just text\r\n-- b\r\n", "just text\r\n-- b\r\n", {}},
  };
  // The header declares boundary b for every case, so the part count comes only from the delimiter
  // lines in the body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message =
        ParseMessage(std::string("Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n") + c.body);
    EXPECT_EQ(message->RawBody(), c.preamble);
    ASSERT_EQ(message->SubParts().size(), c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const MailPart& part = SubPart(*message, i);
      EXPECT_EQ(part.RawBody(), c.parts[i]);
      EXPECT_EQ(part.GetContentType(), "text/plain");
      // Each sub-part keeps the boundary of its parent and links back to both its parent and the
      // root message.
      EXPECT_EQ(part.ParentBoundary(), "b");
      EXPECT_EQ(part.Parent(), message.get());
      EXPECT_EQ(&part.Message(), message.get());
    }
  }
}

// Without a boundary parameter, "--" and "----" both count as delimiters; the part ends at "----",
// and "after" is not kept in any part.
TEST(MailParseTest, MissingBoundaryMakesEveryDashLineADelimiter) {
  const auto message = ParseMessage(
      "Content-Type: multipart/mixed\r\n\r\npreamble\r\n--\r\n"
      "Content-Type: text/plain\r\n\r\nx\r\n----\r\nafter\r\n");
  EXPECT_EQ(message->RawBody(), "preamble\r\n");
  ASSERT_EQ(message->SubParts().size(), 1u);
  EXPECT_EQ(SubPart(*message, 0).RawBody(), "x");
  EXPECT_EQ(SubPart(*message, 0).ParentBoundary(), "");
}

// None of these texts has a body, and FindParts must not throw on them.
TEST(MailParseTest, ToleratesEmptyAndHeaderOnlyTexts) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> header;
  } cases[] = {
      {"empty", "", {}},
      {"header without empty line",
       "Subject: x\r\nFrom: a@example.com",
       {"Subject: x", "From: a@example.com"}},
      {"header and empty line", "Subject: x\r\n\r\n", {"Subject: x"}},
      {"zero byte ends the text", Bytes("Subject: x\r\n\0To: y\r\n\r\nbody"), {"Subject: x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = ParseMessage(c.text);
    EXPECT_EQ(message->Header(), c.header);
    EXPECT_EQ(message->RawBody(), "");
    EXPECT_TRUE(message->SubParts().empty());
    EXPECT_NO_THROW(message->FindParts());
    EXPECT_TRUE(message->TextPlain().empty());
  }
}

// With the flag false, nothing is read as header, and the zero byte still ends the text.
TEST(MailParseTest, ParseWithoutHeaderTakesTheWholeText) {
  MailMessage message;
  message.Parse(Bytes("Subject: not a header\r\n\r\nbody\0ignored"), false);
  EXPECT_TRUE(message.Header().empty());
  EXPECT_EQ(message.RawBody(), "Subject: not a header\r\n\r\nbody");
}

// Nesting deeper than the bound is kept as a leaf, so hostile input cannot exhaust the stack.
TEST(MailParseTest, DeepNestingStopsAtTheBound) {
  // Each pass wraps the previous text in a multipart with boundary bNNN. The levels are built from
  // the inside out, so level 0 ends up as the outermost part.
  constexpr int kLevels = 200;
  std::string text = "Content-Type: text/plain\r\n\r\nbottom";
  for (int level = kLevels - 1; level >= 0; --level) {
    // "b%03d" gives four characters plus the terminating zero for levels up to 999, which fits the
    // eight bytes.
    char boundary[8];
    std::snprintf(boundary, sizeof boundary, "b%03d", level);
    text = std::string("Content-Type: multipart/mixed; boundary=\"") + boundary + "\"\r\n\r\n--" +
           boundary + "\r\n" + text + "\r\n--" + boundary + "--\r\n";
  }
  const auto message = ParseMessage(text);
  MailPart* part = message.get();
  int depth = 0;
  // Every level holds one sub-part, so the walk down the first child counts how deep the parse
  // went.
  while (!part->SubParts().empty()) {
    ASSERT_EQ(part->SubParts().size(), 1u);
    part = part->SubParts()[0].get();
    ++depth;
  }
  EXPECT_EQ(depth, kMaxPartDepth);
  EXPECT_EQ(part->GetContentType(), "multipart/mixed");
  // The deepest part is still a multipart but was not split, so its raw body starts with its own
  // delimiter line.
  EXPECT_EQ(part->RawBody().substr(0, 8), "--b032\r\n");
  message->FindParts();
  // The unsplit part is classified as an attachment, the only one in the message.
  EXPECT_EQ(message->AttachList(), (MailPartList{part}));
  EXPECT_TRUE(part->Decode());
  // It has no transfer encoding header, so decoding gives back the raw body as it is.
  EXPECT_EQ(part->DecodedBody(), part->RawBody());
}

// A multipart/mixed body of the given parts, each a header and a body, with boundary b.
std::string MixedBody(const std::string& boundary, const std::vector<std::string>& parts) {
  // Each part gets a delimiter line in front and a CR LF behind, which belongs to the next
  // delimiter; for example {"H: v\r\n\r\nx"} with boundary b gives "--b\r\nH:
  // v\r\n\r\nx\r\n--b--\r\n".
  std::string text;
  for (const std::string& part : parts) text += "--" + boundary + "\r\n" + part + "\r\n";
  return text + "--" + boundary + "--\r\n";
}

// Wraps MixedBody in a header that declares the same boundary, so the result parses as a
// multipart/mixed message.
std::string MixedMessage(const std::string& boundary, const std::vector<std::string>& parts) {
  return "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n" +
         MixedBody(boundary, parts);
}

std::vector<std::string> Repeated(std::size_t count, const std::string& part) {
  return std::vector<std::string>(count, part);
}

// Every copy has the same file name and a short base64 body, so only the number of copies differs
// between cases.
const std::string kSameNamePart =
    "Content-Type: application/octet-stream; name=\"same.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nQUJD";

// Counts the part itself and all parts below it, so a message with n leaves and no nesting gives n
// + 1.
std::size_t CountParts(const MailPart& part) {
  std::size_t count = 1;
  for (const auto& sub_part : part.SubParts()) count += CountParts(*sub_part);
  return count;
}

// Adds up the sections that each part counted but did not build.
std::size_t CountUnparsed(const MailPart& part) {
  std::size_t count = part.UnparsedParts();
  for (const auto& sub_part : part.SubParts()) count += CountUnparsed(*sub_part);
  return count;
}

// One text part comes first, then kMaxAttachments + 5 named attachments; the first kMaxAttachments
// are kept in order and the other five are counted.
TEST(MailLimitsTest, KeepsTheFirstAttachmentsAndCountsTheRest) {
  std::vector<std::string> parts{"Content-Type: text/plain\r\n\r\nHallo"};
  for (std::size_t i = 0; i < kMaxAttachments + 5; ++i) {
    parts.push_back("Content-Type: application/octet-stream; name=\"a" + std::to_string(i) +
                    ".bin\"\r\n\r\nx");
  }
  MailMessage message;
  message.Parse(MixedMessage("b", parts), true);
  message.FindParts();
  EXPECT_EQ(JoinLines(message.TextPlain()), "Hallo");
  ASSERT_EQ(message.AttachList().size(), kMaxAttachments);
  EXPECT_EQ(message.AttachList().front()->GetFileName(), "a0.bin");
  EXPECT_EQ(message.AttachList().back()->GetFileName(),
            "a" + std::to_string(kMaxAttachments - 1) + ".bin");
  EXPECT_EQ(message.OmittedAttachments(), 5u);

  // The count belongs to one classification.
  message.Parse(MixedMessage("b", {kSameNamePart}), true);
  message.FindParts();
  EXPECT_EQ(message.AttachList().size(), 1u);
  EXPECT_EQ(message.OmittedAttachments(), 0u);
  message.Clear();
  EXPECT_EQ(message.OmittedAttachments(), 0u);
}

// However many sections a message has, one parse builds at most kMaxParts parts; the
// sections beyond are counted where they stand, nested or uuencoded ones alike.
TEST(MailLimitsTest, PartsBeyondTheBoundAreCountedNotParsed) {
  // One inner multipart with kMaxParts / 2 leaves; the nested case uses two of them side by side.
  const std::string inner_half = "Content-Type: multipart/mixed; boundary=\"i\"\r\n\r\n" +
                                 MixedBody("i", Repeated(kMaxParts / 2, kSameNamePart));
  // kMaxParts + 3 uuencoded blocks of three lines each follow one line of text.
  std::string uuencoded = "Subject: uu\r\n\r\nText\r\n";
  for (std::size_t i = 0; i < kMaxParts + 3; ++i)
    uuencoded += "begin 644 a.bin\r\n#86)C\r\nend\r\n";
  const struct {
    const char* name;
    std::string text;
    std::size_t attachments_parsed;
    std::size_t unparsed;
    std::size_t text_lines;  // of the plain body
  } cases[] = {
      {"flat", MixedMessage("b", Repeated(kMaxParts + 7, kSameNamePart)), kMaxParts, 7, 0},
      // Two nested multiparts of kMaxParts / 2 parts each: with the two multiparts
      // themselves, the last two leaves do not fit.
      {"nested", MixedMessage("o", {inner_half, inner_half}), kMaxParts - 2, 2, 0},
      // One part for the text, kMaxParts - 1 for blocks; the other four blocks stay text.
      {"uuencoded", uuencoded, kMaxParts - 1, 4, 1 + 4 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailMessage message;
    message.Parse(c.text, true);
    // In every case the parse builds kMaxParts parts, which with the message itself gives
    // kMaxParts + 1.
    EXPECT_EQ(CountParts(message), kMaxParts + 1);
    EXPECT_EQ(CountUnparsed(message), c.unparsed);
    message.FindParts();
    EXPECT_EQ(message.AttachList().size(), kMaxAttachments);
    // Omitted attachments are those that were parsed beyond kMaxAttachments plus the sections that
    // were not parsed at all; for the flat case that is kMaxParts - kMaxAttachments + 7.
    EXPECT_EQ(message.OmittedAttachments(), c.attachments_parsed - kMaxAttachments + c.unparsed);
    EXPECT_EQ(message.TextPlain().size(), c.text_lines);
  }
}

// Progress comes as pairs of total size and current position over the whole text.
TEST(MailParseTest, ReportsProgressOverTheWholeText) {
  const std::string text =
      "Subject: progress\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\none\r\ntwo\r\n--b--\r\n";
  MailMessage message;
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  message.on_progress = [&](std::size_t total, std::size_t current) {
    reports.emplace_back(total, current);
  };
  message.Parse(text, true);
  ASSERT_GE(reports.size(), 3u);
  // The first report is (size, 0) and the last (size, size); in between the position never
  // decreases and never passes the total.
  EXPECT_EQ(reports.front(), std::make_pair(text.size(), std::size_t{0}));
  EXPECT_EQ(reports.back(), std::make_pair(text.size(), text.size()));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].first, text.size());
    EXPECT_GE(reports[i].second, reports[i - 1].second);
    EXPECT_LE(reports[i].second, text.size());
  }

  // Only a parse of the message itself reports.
  reports.clear();
  // A parse of a sub-part sends no reports to the message's callback.
  message.SubParts()[0]->Parse("Content-Type: text/plain\r\n\r\nnew\r\n", true);
  EXPECT_TRUE(reports.empty());
}

// --- Classification into bodies and attachments ---

struct Attachment {
  // Holds what the classification cases compare for each attachment: the file name and whether the
  // part is embedded.
  std::string file_name;
  bool embedded;

  // The defaulted comparison lets EXPECT_EQ compare whole vectors of attachments.
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// Reads the attachments in AttachList order, so the cases also check the order.
std::vector<Attachment> Attachments(const MailMessage& message) {
  std::vector<Attachment> out;
  for (const MailPart* part : message.AttachList())
    out.push_back({part->GetFileName(), part->Embedded()});
  return out;
}

// gtest finds this printer by argument-dependent lookup and uses it in failure messages instead of
// raw bytes.
void PrintTo(const Attachment& a, std::ostream* os) {
  *os << a.file_name << (a.embedded ? " (embedded)" : "");
}

// An outer mixed part holding an alternative part (plain, then HTML) followed by a base64 PDF.
constexpr char kMixedAlternativePdf[] =
    "From: Shop <orders@shop.example>\r\n"
    "Subject: Bestellung\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Plain body\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=us-ascii\r\n"
    "\r\n"
    "<p>HTML body</p>\r\n"
    "--inner--\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"order.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--outer--\r\n";

// The cases show that a text part with a name, an empty text part, a text part that cannot be
// decoded and a text part after the alternative become attachments. An image with a Content-ID
// inside related is embedded, and a part without a name gets one from its Content-ID or content
// type.
TEST(MailFindPartsTest, ClassifiesBodiesAndAttachments) {
  const struct {
    const char* name;
    std::string text;
    const char* plain;  // TextPlain joined with "\n"
    const char* html;
    std::vector<Attachment> attachments;
  } cases[] = {
      {"mixed with alternative and pdf",
       kMixedAlternativePdf,
       "Plain body",
       "<p>HTML body</p>",
       {{"order.pdf", false}}},
      {"mixed with two text/plain",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nHallo\r\n"
       "--b\r\nContent-Type: text/plain; name=\"notiz.txt\"\r\n\r\nNotiz\r\n--b--\r\n",
       "Hallo",
       "",
       {{"notiz.txt", false}}},
      {"related html with image",
       "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n"
       "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:logo@shop\">\r\n"
       "--r\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo@shop>\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n",
       "",
       "<img src=\"cid:logo@shop\">",
       {{"logo.png", true}}},
      {"no content type",
       "Subject: plain\r\n\r\nLine one\r\nLine two\r\n",
       "Line one\nLine two",
       "",
       {}},
      {"single text/html", "Content-Type: text/html\r\n\r\n<b>fett</b>", "", "<b>fett</b>", {}},
      {"single image/jpeg",
       "Content-Type: image/jpeg; name=\"photo.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "/9j/4AAQ\r\n",
       "",
       "",
       {{"photo.jpg", false}}},
      {"text after the alternative is an attachment",
       "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
       "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
       "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
       "--a\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--a--\r\n"
       "--m\r\nContent-Type: text/plain; name=\"footer.txt\"\r\n\r\nfooter\r\n--m--\r\n",
       "plain",
       "<p>html</p>",
       {{"footer.txt", false}}},
      {"alternative with related html",
       "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
       "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
       "--a\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
       "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:bild\">\r\n"
       "--r\r\nContent-Type: image/gif\r\nContent-ID: <bild>\r\n\r\nGIF89a\r\n--r--\r\n"
       "--a--\r\n",
       "plain",
       "<img src=\"cid:bild\">",
       {{"_bild_.gif", true}}},
      {"empty text part is not a body",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--b--\r\n",
       "second",
       "",
       {{"text_plain.txt", false}}},
      {"undecodable text is an attachment",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
       "--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
       "Content-Transfer-Encoding: uucode\r\n\r\nthis is not uuencode\r\n"
       "--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b--\r\n",
       "",
       "<p>html</p>",
       {{"notes.txt", false}}},
      {"base64 in upper case",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: BASE64\r\n\r\n"
       "SGFsbG8gV2VsdA==\r\n",
       "Hallo Welt",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = ParseMessage(c.text);
    // Parse marks the message as changed and FindParts clears the mark.
    EXPECT_TRUE(message->PartsChanged());
    ASSERT_NO_THROW(message->FindParts());
    EXPECT_FALSE(message->PartsChanged());
    EXPECT_EQ(JoinLines(message->TextPlain()), c.plain);
    EXPECT_EQ(JoinLines(message->TextHTML()), c.html);
    // The joined text is compared with mail::JoinLines, not with the LF-joining helper of this
    // file.
    EXPECT_EQ(message->TextPlainText(), mail::JoinLines(message->TextPlain()));
    EXPECT_EQ(message->TextHTMLText(), mail::JoinLines(message->TextHTML()));
    // A body part is remembered exactly when its text is non-empty.
    EXPECT_EQ(message->TextPlainPart() != nullptr, *c.plain != '\0');
    EXPECT_EQ(message->TextHTMLPart() != nullptr, *c.html != '\0');
    EXPECT_EQ(Attachments(*message), c.attachments);
  }
}

// The joined text is the lines joined with CR LF, for every form of line break.
TEST(MailFindPartsTest, JoinedTextIsTheLinesJoined) {
  // The bodies mix LF, CR, CR LF and lone CR breaks, and the last one holds a zero byte; its
  // length of 11 is given so that the zero is kept.
  for (const std::string& body : std::initializer_list<std::string>{
           "", "a", "a\r\n", "a\n\n", "\n", "\r\n\r\n", "a\rb\nc\r\nd", "a\r\rb\r", "x\r\n\r",
           std::string("vor\0nach\r\n", 11)}) {
    MailMessage message;
    // 8bit leaves the body undecoded, so the lines come straight from the raw bytes.
    message.Parse("Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body,
                  true);
    message.FindParts();
    SCOPED_TRACE(body);
    EXPECT_EQ(message.TextPlainText(), mail::JoinLines(message.TextPlain()));
  }
}

// For the mixed message, the root is remembered as the mixed part, its first child as the
// alternative part, and there is no related part.
TEST(MailFindPartsTest, RemembersTheMultipartParts) {
  const auto message = ParseMessage(kMixedAlternativePdf);
  message->FindParts();
  MailPart& alternative = SubPart(*message, 0);
  EXPECT_EQ(message->MixedPart(), message.get());
  EXPECT_EQ(message->AlternativePart(), &alternative);
  EXPECT_EQ(message->RelatedPart(), nullptr);
  EXPECT_EQ(message->TextPlainPart(), &SubPart(alternative, 0));
  EXPECT_EQ(message->TextHTMLPart(), &SubPart(alternative, 1));
  EXPECT_EQ(message->AttachList(), (MailPartList{&SubPart(*message, 1)}));
}

// FindParts classifies again only after a parse, not after a header change made with
// SetHeaderValue.
TEST(MailFindPartsTest, RunsOnlyAfterAParse) {
  MailMessage message;
  message.Parse("Content-Type: image/jpeg; name=\"a.jpg\"\r\n\r\nxx", true);
  message.FindParts();
  ASSERT_EQ(message.AttachList(), (MailPartList{&message}));

  message.SetHeaderValue("Content-Type", "text/plain");
  message.FindParts();
  EXPECT_EQ(message.AttachList(), (MailPartList{&message}));
  // TextPlain stays empty because the change to text/plain was not picked up.
  EXPECT_TRUE(message.TextPlain().empty());

  message.Parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nold\r\n--b--\r\n",
                true);
  message.FindParts();
  // The part without a header does not give its text "old" to TextPlain.
  EXPECT_EQ(JoinLines(message.TextPlain()), "");
  // A parse of any part marks the message for a new classification.
  SubPart(message, 0).Parse("Content-Type: text/plain\r\n\r\nnew", true);
  EXPECT_TRUE(message.PartsChanged());
  message.FindParts();
  EXPECT_EQ(JoinLines(message.TextPlain()), "new");
}

// Parse, FindParts and Decode are run first so that every field Clear has to reset holds a value.
TEST(MailMessageTest, ClearForgetsEverything) {
  const auto message = ParseMessage(kMixedAlternativePdf);
  message->FindParts();
  message->Decode();
  message->Clear();
  EXPECT_TRUE(message->Header().empty());
  EXPECT_TRUE(message->RawBody().empty());
  EXPECT_TRUE(message->DecodedBody().empty());
  EXPECT_TRUE(message->SubParts().empty());
  EXPECT_TRUE(message->AttachList().empty());
  EXPECT_TRUE(message->TextPlain().empty());
  EXPECT_TRUE(message->TextHTML().empty());
  EXPECT_EQ(message->TextPlainPart(), nullptr);
  EXPECT_EQ(message->TextHTMLPart(), nullptr);
  EXPECT_EQ(message->MixedPart(), nullptr);
  EXPECT_EQ(message->RelatedPart(), nullptr);
  EXPECT_EQ(message->AlternativePart(), nullptr);
  EXPECT_FALSE(message->Decoded());
  EXPECT_FALSE(message->PartsChanged());
  EXPECT_EQ(message->GetFromAddress(), "");
}

// --- uuencoded blocks in a body without Content-Type ---

constexpr char kEmptyZipUu[] =
    "begin 644 a.zip\r\n"
    "64$L%!@``````````````````````````\r\n"
    "`\r\n"
    "end\r\n";
// The 22 bytes of an empty zip archive, as kEmptyZipUu holds them.
std::string EmptyZip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// One uuencoded block turns the message into multipart/mixed with a generated boundary of
// "boundary" and eight hex digits, one text part and one attachment part.
TEST(MailUuencodeTest, BlockBecomesAnAttachment) {
  const auto message =
      ParseMessage(std::string("Subject: Datei\r\n\r\nHier die Datei.\r\n\r\n") + kEmptyZipUu);
  EXPECT_EQ(message->GetContentType(), "multipart/mixed");
  const std::string boundary = message->GetBoundary();
  ASSERT_EQ(boundary.size(), 16u) << boundary;
  EXPECT_EQ(boundary.substr(0, 8), "boundary");
  EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF", 8), std::string::npos) << boundary;
  ASSERT_EQ(message->SubParts().size(), 2u);

  const MailPart& text = SubPart(*message, 0);
  EXPECT_EQ(text.GetContentType(), "text/plain");
  // The text part gets charset iso-8859-1 and quoted-printable when the message sets no charset.
  EXPECT_EQ(text.GetHeaderParam("Content-Type", "charset"), "iso-8859-1");
  EXPECT_EQ(text.GetHeaderValue("Content-Transfer-Encoding"), "quoted-printable");
  EXPECT_EQ(text.ParentBoundary(), boundary);

  const MailPart& zip = SubPart(*message, 1);
  EXPECT_EQ(zip.GetContentType(), "application/zip");
  EXPECT_EQ(zip.GetHeaderValue("Content-Transfer-Encoding"), "base64");
  EXPECT_EQ(zip.GetHeaderValue("Content-Disposition"), "attachment");
  EXPECT_EQ(zip.GetHeaderParam("Content-Disposition", "filename"), "a.zip");
  EXPECT_EQ(zip.GetFileName(), "a.zip");
  EXPECT_EQ(zip.ParentBoundary(), boundary);
  // The block is decoded while the message is parsed; its raw body is the base64 form of the
  // decoded bytes.
  EXPECT_TRUE(zip.Decoded());
  EXPECT_EQ(zip.DecodedBody(), EmptyZip());
  EXPECT_EQ(zip.RawBody(), Base64Encode(EmptyZip()));

  message->FindParts();
  // The empty line between the text and the block is kept as an empty last line.
  EXPECT_EQ(message->TextPlain(), (std::vector<std::string>{"Hier die Datei.", ""}));
  EXPECT_EQ(message->AttachList(), (MailPartList{&SubPart(*message, 1)}));
}

// All text outside valid blocks goes into one text part in order: the text before, the invalid
// block, the text between, and the cut block at the end without its end line.
TEST(MailUuencodeTest, TextPartHoldsAllTextOutsideTheBlocks) {
  const std::string long_line(100, 'x');
  const std::string invalid_block = "begin 644 kaputt.bin\r\nnot uuencode\r\nend\r\n";
  const std::string before =
      "Vorweg: Gr\xFC\xDF"
      "e, 1+1=2\r\n" +
      long_line + "\r\n";
  const std::string between = "Zwischentext\r\n" + invalid_block;
  const std::string after = "Nachwort\r\nbegin 644 cut.zip\r\nM86)C\r\n";
  const std::string hello_uu =
      "begin 600 hello world.txt\r\n12&5L;&\\L('5U96YC;V1E(0H`\r\n`\r\nend\r\n";
  MailMessage message;
  // The charset set on the message before Parse is written into the text part's header.
  message.charset = "windows-1252";
  message.Parse("From: a@example.com\r\n\r\n" + before + kEmptyZipUu + between + hello_uu + after,
                true);
  ASSERT_EQ(message.SubParts().size(), 3u);
  MailPart& text = SubPart(message, 0);
  EXPECT_EQ(text.GetHeaderParam("Content-Type", "charset"), "windows-1252");
  ASSERT_TRUE(text.Decode());
  EXPECT_EQ(text.DecodedBody(), before + between + after);
  EXPECT_EQ(SubPart(message, 1).GetFileName(), "a.zip");
  EXPECT_EQ(SubPart(message, 2).GetFileName(), "hello world.txt");
  // The content type comes from the ".txt" extension of the block's file name through the pinned
  // table.
  EXPECT_EQ(SubPart(message, 2).GetContentType(), "text/plain");
  EXPECT_EQ(SubPart(message, 2).DecodedBody(), "Hello, uuencode!\n");
}

// A begin line that is not followed by a valid block leaves the body as it was, and no
// Content-Type header is added.
TEST(MailUuencodeTest, BeginLineWithoutValidBlockIsText) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"no end line", "Anbei:\r\nbegin 644 a.zip\r\n64$L%!@`````\r\n"},
      {"invalid block", "Anbei:\r\nbegin 644 a.zip\r\nkein uuencode\r\nend\r\nGruss\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = ParseMessage("Subject: s\r\n\r\n" + c.body);
    EXPECT_TRUE(message->SubParts().empty());
    EXPECT_FALSE(message->HasHeader("Content-Type"));
    EXPECT_EQ(message->RawBody(), c.body);
    message->FindParts();
    // The second line of the plain text is the begin line, kept as text.
    EXPECT_EQ(message->TextPlain().at(1).substr(0, 7), "begin 6");
    EXPECT_TRUE(message->AttachList().empty());
  }
}

// --- Decoding and names ---

TEST(MailDecodeTest, DecodesByTransferEncoding) {
  // Quoted-printable decoding also runs for 7bit and removes soft breaks "=\r\n". 8bit, binary, an
  // unknown name and a missing header keep the bytes as they are, and the raw body is never
  // changed.
  const struct {
    const char* encoding;  // nullptr: no Content-Transfer-Encoding header
    const char* raw;
    std::string decoded;
  } cases[] = {
      {"quoted-printable", "Gr=FC=DFe=\r\n aus Berlin=3D\r\n",
       "Gr\xFC\xDF"
       "e aus Berlin=\r\n"},
      {"Quoted-Printable", "a=3Db", "a=b"},
      {"7bit", "a=3Db", "a=b"},
      {"base64", "SGFsbG8g\r\nV2VsdA==\r\n", "Hallo Welt"},
      {"BASE64", "SGFsbG8g\r\nV2VsdA==\r\n", "Hallo Welt"},
      {"8bit", "a=3Db\r\n", "a=3Db\r\n"},
      {"binary", "a=3Db", "a=3Db"},
      {"x-unknown", "a=3Db", "a=3Db"},
      {nullptr, "SGFsbG8=", "SGFsbG8="},
      {"base64", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding ? c.encoding : "(none)");
    std::string text = "Content-Type: application/octet-stream\r\n";
    if (c.encoding) text += std::string("Content-Transfer-Encoding: ") + c.encoding + "\r\n";
    const auto message = ParseMessage(text + "\r\n" + c.raw);
    EXPECT_FALSE(message->Decoded());
    EXPECT_TRUE(message->Decode());
    EXPECT_TRUE(message->Decoded());
    EXPECT_EQ(message->DecodedBody(), c.decoded);
    EXPECT_EQ(message->RawBody(), c.raw);
  }
}

// The two uuencoded lines are decoded with the empty line between them skipped; then the raw body
// is rewritten as base64 and the transfer encoding header set to base64.
TEST(MailDecodeTest, UucodeBodyIsStoredAsBase64) {
  const auto message = ParseMessage(
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: uucode\r\n\r\n"
      "#86)C\r\n\r\n#86)C\r\n");
  EXPECT_TRUE(message->Decode());
  EXPECT_EQ(message->DecodedBody(), "abcabc");
  EXPECT_EQ(message->RawBody(), "YWJjYWJj\r\n");
  EXPECT_EQ(message->GetHeaderValue("Content-Transfer-Encoding"), "base64");
}

TEST(MailDecodeTest, InvalidUucodeRaises) {
  const auto message = ParseMessage(
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: uucode\r\n\r\nnot uuencode\r\n");
  // DecodeError is thrown for a body that is not valid uuencode.
  EXPECT_THROW(message->Decode(), DecodeError);
  // The part stays undecoded, so whoever saves it hears of the error again instead of
  // writing an empty file.
  EXPECT_FALSE(message->Decoded());
  EXPECT_THROW(message->Decode(), DecodeError);
}

// After a successful Decode, a later Decode does not read the raw body again.
TEST(MailDecodeTest, DecodesOnlyOnce) {
  const auto message = ParseMessage(
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3Db");
  message->Decode();
  // RawBody returns a mutable reference, so the body can be changed without a parse.
  message->RawBody() = "changed";
  message->Decode();
  EXPECT_EQ(message->DecodedBody(), "a=b");
}

TEST(MailDecodeTest, QuotedPrintableStopsAtZeroByte) {
  const auto message = ParseMessage(
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n");
  // The raw body is set with the zero byte kept, which the quoted-printable decoder must stop at.
  message->RawBody() = Bytes("ab\0=41");
  message->Decode();
  EXPECT_EQ(message->DecodedBody(), "ab");
}

TEST(MailPartTest, GetFileNameFallsBackAndCleans) {
  const struct {
    const char* header;
    const char* file_name;
  } cases[] = {
      {"Content-Type: application/pdf; name=\"Rechnung 2026.pdf\"\r\n"
       "Content-Disposition: attachment; filename=\"other.pdf\"",
       "Rechnung 2026.pdf"},
      {"Content-Type: image/tiff; name=\"\"\r\nContent-Disposition: attachment; filename=scan.tif",
       "scan.tif"},
      {"Content-Type: image/png\r\nContent-ID: <logo@shop.example>", "_logo@shop.example_"},
      {"Content-Type: image/png\r\nContent-ID: <logo>", "_logo_.png"},
      {"Content-Type: application/pdf", "application_pdf.pdf"},
      {"Content-Type: application/x-unregistered", "application_x-unregistered"},
      {"X-Other: 1", "unknown"},
      {"Content-Type: text/plain; name=\"readme\"", "readme.txt"},
      {"Content-Type: application/pdf; name=\"=?iso-8859-1?Q?Pr=FCfbericht_M=E4rz.pdf?=\"",
       "Pr\xFC"
       "fbericht M\xE4rz.pdf"},
      {"Content-Type: application/pdf; name=\"=?UTF-8?B?w5xiZXJzaWNodA==?=\"",
       "\xC3\x9C"
       "bersicht.pdf"},
      {"Content-Type: application/pdf; name=\"Re: Bericht?.pdf\"", "Re_ Bericht_.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(ParseMessage(std::string(c.header) + "\r\n\r\nx")->GetFileName(), c.file_name);
  }
}

// GetSource writes the header folded at 72 characters and ends it with an empty line. The root's
// raw body is empty here, so the source of the root holds no body, while the sub-part brings its
// body "first".
TEST(MailPartTest, GetSourceFoldsTheHeader) {
  const auto message = ParseMessage(
      "From: a@example.com\r\n"
      "To: alpha@example.com, bravo@example.com,\r\n charlie@example.com, delta@example.com\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b--\r\n");
  EXPECT_EQ(message->GetSource(),
            "From: a@example.com\r\n"
            "To: alpha@example.com, bravo@example.com, charlie@example.com,\r\n"
            "\tdelta@example.com\r\n"
            "Content-Type: multipart/mixed; boundary=b\r\n"
            "\r\n");
  EXPECT_EQ(SubPart(*message, 0).GetSource(), "Content-Type: text/plain\r\n\r\nfirst");

  // Parsing the source again gives the same header lines, so folding and unfolding match.
  const auto reparsed = ParseMessage(message->GetSource());
  EXPECT_EQ(reparsed->Header(), message->Header());
}

// A header of thousands of lines and a To list of hundreds of addresses.
TEST(MailParseTest, ReadsAHugeHeader) {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += "Received: from relay" + std::to_string(i) +
            ".example.net (relay.example.net [192.0.2.7])\r\n\tby mx.example.org with ESMTP id " +
            std::to_string(100000 + i) + "; Mon, 14 Dec 2026 13:30:16 +0100\r\n";
  }
  std::string to = "To: ";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) to += ",\r\n ";
    to += "Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>";
  }
  text += to + "\r\nSubject: huge\r\n\r\nbody\r\n";
  const auto message = ParseMessage(text);
  // 2000 Received lines, one To line and one Subject line make 2002.
  ASSERT_EQ(message->Header().size(), 2002u);
  // The folded Received line unfolds with one blank, and the value ends at the ";" in front of the
  // date.
  EXPECT_EQ(message->GetHeaderValue("Received"),
            "from relay0.example.net (relay.example.net [192.0.2.7]) by mx.example.org with ESMTP "
            "id 100000");
  ASSERT_EQ(message->ToList().Addresses().size(), 300u);
  EXPECT_EQ(message->ToList().Addresses()[299], "p299@example.org");
  EXPECT_EQ(message->ToList().Names()[299], "Person 299");
  EXPECT_EQ(message->GetSubject(), "huge");
  EXPECT_EQ(message->RawBody(), "body\r\n");
  // The header of this size also survives the round trip through GetSource.
  EXPECT_EQ(ParseMessage(message->GetSource())->Header(), message->Header());
}

}  // namespace
}  // namespace mail
