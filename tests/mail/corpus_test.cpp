// Realistic messages from tests/fixtures/mail, parsed end to end: header values, bodies and
// attachments as the mail-check cycle reads them.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mail/mail_message.h"
#include "mail/mail_part.h"

namespace mail {
namespace {

// One expected attachment, matched by position against the message's attachment list; embedded
// must equal what Embedded() reports for that part, which is true for both images of the
// newsletter case.
struct ExpectedAttachment {
  std::string file_name;
  std::size_t size;  // decoded
  bool embedded;
};

// One fixture message and what parsing it must yield; the string fields are compared byte for
// byte, so escaped bytes in them must match the parser's output exactly.
struct CorpusCase {
  // Bare file name under tests/fixtures/mail; CaseName also derives the test's name from it.
  const char* file;
  std::string subject;
  std::string from_name;
  std::string from_address;
  std::size_t to_count;
  std::vector<ExpectedAttachment> attachments;
  std::vector<std::string> plain_contains;  // empty: the message has no plain body
  std::vector<std::string> html_contains;   // empty: the message has no HTML body
  std::string raw_body_contains;            // in the message's own raw body; empty: not checked
};

// Googletest finds this through the namespace, so failure output names a case by its fixture file
// instead of dumping every field.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }

// The fixture as bytes, with bare LF line ends made CR LF in case an editor changed them.
std::string ReadFixture(const std::string& name) {
  // Opened in binary mode so no bytes change on read; a missing file gives an empty stream, and
  // the resulting empty string trips the assert in the test.
  std::ifstream in(std::string(VIVEDUVOR_SOURCE_DIR) + "/tests/fixtures/mail/" + name,
                   std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  // Leaves room for one added CR per 32 bytes, e.g. 3200 bytes reserve 3300; if more CRs are
  // needed the string simply grows.
  text.reserve(bytes.size() + bytes.size() / 32);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The i == 0 test keeps bytes[i - 1] in range and gives a leading LF its CR; a lone LF becomes
    // CR LF while an existing CR LF stays as it is.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) text += '\r';
    text += bytes[i];
  }
  return text;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  // Every line, the last one too, gets a newline, so an empty list gives an empty string but a
  // list holding one empty line does not; the emptiness checks below rely on this.
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Decodes the part and then, depth first, all its sub-parts; a throw is recorded together with the
// part's file name, and the walk goes on.
void DecodeAll(MailPart& part) {
  EXPECT_NO_THROW(part.Decode()) << part.GetFileName();
  for (const auto& sub_part : part.SubParts()) DecodeAll(*sub_part);
}

// Each row follows the CorpusCase field order; attachments are listed in the order the message's
// attachment list holds them.
const CorpusCase kCorpus[] = {
    {"order_confirmation.eml",
     "Ihre Bestellung 2026-10482 ist eingegangen",
     "Gartenwelt Versand",
     "bestellung@gartenwelt-versand.example",
     1,
     {{"Auftragsbestaetigung_2026-10482.pdf", 1171, false}},
     {"Bestellnummer: 2026-10482",
      "Pflanzk\xC3\xBC"
      "bel Terrakotta"},
     {"Gesamtbetrag: <b>87,40 EUR</b>"},
     ""},
    {"newsletter_related.eml",
     "Newsletter 03/2026: Frische Ideen fuer Balkon und Garten",
     "Gartenwelt Newsletter",
     "newsletter@news.gartenwelt-versand.example",
     1,
     {{"banner_maerz.png", 6697, true}, {"icon_social.gif", 64, true}},
     {"Zum Online-Shop: https://www.gartenwelt-versand.example/fruehling"},
     {"src=\"cid:header-banner@news.gartenwelt-versand.example\"", "src=\"cid:icon-social\""},
     ""},
    {"forwarded_rfc822.eml",
     "Fwd: Angebot Wartungsvertrag 2026",
     "Markus Lehmann",
     "m.lehmann@firma.example",
     1,
     {{"Angebot Wartungsvertrag 2026.eml", 1784, false}},
     {"anbei das Angebot von Klimatechnik Sommer"},
     {},
     ""},
    {"uuencoded_attachment.eml",
     "Lageplan fuer das Sommerfest",
     "Heinz Krueger",
     "heinz@bbs.heimnetz.example",
     1,
     {{"lageplan.png", 4487, false}},
     {"anbei der Lageplan fuer das Sommerfest", "Gruss, Heinz"},
     {},
     ""},
    {"german_encoded_words.eml",
     "Ihr Auftrag: Pr\xFC"
     "fung der Brandschutzt\xFC"
     "ren \xE2\x80\x93 K\xC3\xB6ln, "
     "M\xC3\xA4rz 2026",
     "J\xC3\xBCrgen M\xC3\xBCller",
     "j.mueller@ingenieurbuero-mueller.example",
     1,
     {{"Pr\xFC"
       "fbericht T\xFCren M\xE4rz 2026.pdf",
       1022, false}},
     {"Mit freundlichen Gr\xFC\xDF"
      "en aus K\xF6ln"},
     {},
     ""},
    {"broken_boundary_unclosed.eml",
     "Baufortschritt 2. OG",
     "Daniel Roth",
     "d.roth@bau-roth.example",
     1,
     {{"baustelle_2OG.png", 7016, false}},
     {"Die Estricharbeiten"},
     {},
     ""},
    {"broken_boundary_mismatch.eml",
     "Ablesung der Heizkostenverteiler am 24.03.2026",
     "Hausverwaltung Becker",
     "info@hausverwaltung-becker.example",
     1,
     {},
     {},
     {},
     "Heizkostenverteiler in allen Wohnungen"},
    {"missing_headers.eml",
     "Sicherung abgeschlossen",
     "",
     "",
     1,
     {},
     {"48213 gepr\xFC"
      "ft, 127 kopiert, 0 Fehler"},
     {},
     ""},
    {"huge_header.eml",
     "Elternabend der Jahrgangsstufe 8 am 12. Maerz",
     "Sekretariat Gesamtschule",
     "sekretariat@schule.example",
     300,
     {},
     {"um 19:30 Uhr in der"},
     {},
     ""},
    {"windows1252_quoted_printable.eml",
     "AW: Preisanfrage Kompakt 500",
     "Katrin Wei\xDF",
     "k.weiss@maschinenhandel.example",
     1,
     {},
     {"\x84Kompakt 500\x93: Preis: 1.249,00 \x80 zzgl. Versand \x96 lieferbar ab KW 14."},
     {},
     ""},
    {"marketplace_payment.eml",
     "Zahlung eingegangen: Analoge Spiegelreflexkamera \xE2\x80\x93 bitte versenden",
     "Handelsplatz",
     "zahlungen@handelsplatz.example",
     1,
     {},
     {},
     {"Transaktionsnummer: 27-10593-84712", "<b>135,99 EUR</b>"},
     ""},
};

class MailCorpusTest : public testing::TestWithParam<CorpusCase> {};

TEST_P(MailCorpusTest, ParsesAsExpected) {
  const CorpusCase& c = GetParam();
  const std::string text = ReadFixture(c.file);
  ASSERT_FALSE(text.empty()) << "fixture missing: " << c.file;

  const auto message = std::make_unique<MailMessage>();
  // Every case runs Parse, FindParts and DecodeAll in this order before any value is checked.
  ASSERT_NO_THROW(message->Parse(text, true));
  ASSERT_NO_THROW(message->FindParts());
  DecodeAll(*message);

  EXPECT_EQ(message->GetSubject(), c.subject);
  EXPECT_EQ(message->GetFromName(), c.from_name);
  EXPECT_EQ(message->GetFromAddress(), c.from_address);
  EXPECT_EQ(message->ToList().Addresses().size(), c.to_count);

  // An assert rather than an expectation, so the indexed loop below never reads past either list.
  ASSERT_EQ(message->AttachList().size(), c.attachments.size());
  for (std::size_t i = 0; i < c.attachments.size(); ++i) {
    const MailPart& part = *message->AttachList()[i];
    const ExpectedAttachment& expected = c.attachments[i];
    SCOPED_TRACE(expected.file_name);
    EXPECT_EQ(part.GetFileName(), expected.file_name);
    EXPECT_EQ(part.DecodedBody().size(), expected.size);
    EXPECT_EQ(part.Embedded(), expected.embedded);
  }

  const std::string plain = JoinLines(message->TextPlain());
  // Compared both ways: a body found where none is expected fails, and so does a missing one.
  EXPECT_EQ(plain.empty(), c.plain_contains.empty());
  for (const std::string& piece : c.plain_contains)
    EXPECT_NE(plain.find(piece), std::string::npos) << piece;
  const std::string html = JoinLines(message->TextHTML());
  EXPECT_EQ(html.empty(), c.html_contains.empty());
  for (const std::string& piece : c.html_contains)
    EXPECT_NE(html.find(piece), std::string::npos) << piece;
  // Only the broken_boundary_mismatch case sets this; it expects no plain or HTML body, so its
  // text is looked for in the raw body instead.
  if (!c.raw_body_contains.empty()) {
    EXPECT_NE(message->RawBody().find(c.raw_body_contains), std::string::npos);
  }
}

std::string CaseName(const testing::TestParamInfo<CorpusCase>& info) {
  std::string name = info.param.file;
  // Cuts the extension at the last dot and turns every other non-alphanumeric byte into an
  // underscore, since test names allow only letters, digits and underscores; huge_header.eml gives
  // huge_header.
  name.resize(name.rfind('.'));
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Creates one test per kCorpus row, each named after its fixture file by CaseName.
INSTANTIATE_TEST_SUITE_P(Fixtures, MailCorpusTest, testing::ValuesIn(kCorpus), CaseName);

}  // namespace
}  // namespace mail
