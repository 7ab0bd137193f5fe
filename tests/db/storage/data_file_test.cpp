/*
 * Exercises DataFile1 against real files in a scratch directory. Each test defines columns,
 * creates a file at one of the levels 1 to 5 and writes records through it. It then either reopens
 * the file or compares its bytes with a layout built by the Bytes helper. Fixture owns the scratch
 * directory, an OSFileSystem rooted there and one PageManager, and every DataFile1 is built
 * through it. Column definitions and index names are set before Create, which writes the header,
 * and Flush comes before a fresh Open reads the file. Damaged, foreign and password-protected
 * files are opened through OpenError, which turns a thrown EngineError into its number.
 */
#include "db/storage/data_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/file_system.h"
#include "db/storage/page_manager.h"
#include "db/values.h"
#include "platform/file.h"
#include "tests/support/scratch_directory.h"

namespace db::storage {
namespace {

// Passed unchanged as the owner argument of every DataFile1 the fixture builds.
constexpr std::int32_t kOwner = 3;
// Leading bytes of the level 2 to 5 layouts below. The level-1 layout starts straight with the
// record count, and a file whose first bytes differ opens as level 1.
constexpr std::uint8_t kMagic[4] = {0x64, 0xAA, 0x57, 0xFF};

using test_support::ScratchDirectory;

// Expected bytes, built field by field from the layout tables.
struct Bytes {
  // Grows by appending only; tests compare it with a prefix of the file, so field order is
  // everything.
  std::vector<std::uint8_t> data;
  Bytes& U8(int v) {
    data.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  // Little-endian, low byte first: 0x1234 becomes 0x34, 0x12. Only the low 16 bits of v are kept.
  Bytes& I16(int v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  // Also low byte first. It takes a 64-bit value so sums such as 16384 - 4529 pass without casts,
  // and only the low 32 bits are written.
  Bytes& I32(std::int64_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<int>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& Magic() {
    for (std::uint8_t b : kMagic) U8(b);
    return *this;
  }
  Bytes& Zeros(std::size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  // Copies chars as raw bytes with no length and no conversion, so callers pass text already in
  // the file's encoding.
  Bytes& Text(std::string_view s) {
    for (char c : s) U8(static_cast<std::uint8_t>(c));
    return *this;
  }
  // Length byte, text, then zero padding up to capacity, so the field takes capacity + 1 bytes:
  // ShortText("Name", 40) is 41 bytes. s must not be longer than capacity.
  Bytes& ShortText(std::string_view s, std::size_t capacity) {
    U8(static_cast<int>(s.size())).Text(s);
    return Zeros(capacity - s.size());
  }
  // Unit count as a 16-bit value, then each UTF-16 unit low byte first. Wide(u"ix") is 2, 0, 'i',
  // 0, 'x', 0, six bytes; Wide(u"") is two zero bytes.
  Bytes& Wide(std::u16string_view s) {
    I16(static_cast<int>(s.size()));
    for (char16_t c : s) I16(c);
    return *this;
  }
};

// Each test builds its own Fixture, so files never carry over between tests. dir is declared
// before fs because fs takes its root from dir.
struct Fixture {
  ScratchDirectory dir;
  OSFileSystem fs{dir.path()};
  // Shared by every DataFile1 built from this fixture, including a writer and a later reader of
  // the same file.
  PageManager manager;

  // Only constructs the object; nothing touches the disk until Create or Open.
  std::unique_ptr<DataFile1> New(const std::string& name, int level) {
    return std::make_unique<DataFile1>(fs, name, kOwner, level, manager);
  }
  std::unique_ptr<DataFile1> Open(const std::string& name, std::u16string_view password = u"",
                                  bool read_only = true) {
    // The level 4 here is a placeholder: the round-trip test expects level() to report the stored
    // level after Open, whatever level was passed.
    auto file = New(name, 4);
    // Failures surface as EngineError thrown from this call, which OpenError relies on.
    file->Open(read_only, false, password);
    return file;
  }
};

// Returns 0 when the file opens and the engine error number otherwise. The opened object is
// destroyed at once, before the next case rewrites the same name.
int OpenError(Fixture& fx, const std::string& name, std::u16string_view password = u"",
              bool read_only = true) {
  try {
    fx.Open(name, password, read_only);
  } catch (const EngineError& error) {
    return error.number();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Round trips

struct ColumnCase {
  const char* name;
  int type;
  int size;
  std::uint32_t flags;
  // Passed as AddColumn's type text. The round-trip checks show it becomes enum_values for type 8
  // and linked_table for types 10 and 12.
  const char* type_text;
  // Lowest level whose files accept the column; DefineAll and the round-trip checks skip the
  // column below that level.
  int min_level;
};

// One column per type code the tests use. Codes 14 and 15 are absent, and the damage test shows
// that a file whose only column has type 14 is refused. Every code from 16 on needs level 3 or
// more.
const ColumnCase kAllColumns[] = {
    {"C", 0, 0, 0, "", 1},
    {"Text", 1, 12, 0, "", 1},
    {"Small", 2, 0, kColumnAcceptsNull, "", 1},
    {"Real", 3, 2, kColumnAcceptsNull, "", 1},
    {"Tiny", 4, 0, kColumnAcceptsNull, "", 1},
    {"Flag", 5, 0, kColumnAcceptsNull, "", 1},
    {"Day", 6, 0, kColumnAcceptsNull, "", 1},
    {"Notes", 7, 0, kColumnAcceptsNull, "", 1},
    {"Color", 8, 0, kColumnAcceptsNull, "red,green,blue", 1},
    {"Nr", 9, 1, 0, "", 1},
    {"Owner", 10, 0, kColumnAcceptsNull, "People", 1},
    {"Picture", 11, 0, kColumnAcceptsNull, "", 1},
    {"Parts", 12, 0, 0, "Pieces", 1},
    {"Clock", 13, 4, kColumnAcceptsNull, "", 1},
    {"Count", 16, 0, kColumnAcceptsNull, "", 3},
    {"Stamp", 17, 0, kColumnAcceptsNull, "", 3},
    {"Wide", 18, 6, kColumnAcceptsNull, "", 3},
    {"WideNotes", 19, 0, kColumnAcceptsNull, "", 3},
    {"Huge", 20, 0, kColumnAcceptsNull, "", 3},
    {"Id", 21, 0, kColumnAcceptsNull, "", 3},
};

// Adds the columns in table order, so column numbers and offsets are the same on every run. A
// refusal stops the test and names the column.
void DefineAll(DataFile1& file, int level) {
  for (const ColumnCase& c : kAllColumns) {
    if (c.min_level > level) continue;
    ASSERT_GT(file.AddColumn(c.name, c.type, "", c.type_text, c.flags, c.size), 0) << c.name;
  }
}

// Writes a value into a column, leaving it alone when the slot codec does not take it.
void Put(const DataFile1& file, std::vector<std::uint8_t>& record, const char* name,
         const Value& value) {
  // Names not defined at this level give nullptr, and the value is skipped, so one sample set
  // serves all five levels.
  const DataFileColumn* column = file.GetColumn(file.FindColumn(name));
  if (column == nullptr) return;
  // The slot format depends on the level as well as the column, so one value can take different
  // bytes at different levels. The span is exactly this column's slot inside the record.
  WriteSlot(column->slot_format(file.level()),
            std::span<std::uint8_t>(record).subspan(static_cast<std::size_t>(column->offset),
                                                    static_cast<std::size_t>(column->slot_width)),
            value);
}

// Builds three records in this file's raw layout. The round-trip test compares them byte for byte
// after reopening, so every codec and cipher has to give back exactly these bytes.
std::vector<std::vector<std::uint8_t>> SampleRecords(const DataFile1& file) {
  const auto size = static_cast<std::size_t>(file.record_size());
  std::vector<std::vector<std::uint8_t>> records;
  // Edge values.
  std::vector<std::uint8_t> a(size);
  // Record 1 holds the extremes: the lowest 16-bit, 32-bit and 64-bit integers, 255 for a byte,
  // the last day of year 9999, one millisecond before midnight and the first day of year 1.
  Put(file, a, "C", Value::String(u"Z"));
  Put(file, a, "Text", Value::String(u"twelve chars"));
  Put(file, a, "Small", Value::Integer(-32768));
  Put(file, a, "Real", Value::Real(-1234.5));
  Put(file, a, "Tiny", Value::Integer(255));
  Put(file, a, "Flag", Value::Integer(1));
  Put(file, a, "Day", Value::Date(*DayNumberFromPacked(*PackDate(9999, 12, 31))));
  Put(file, a, "Color", Value::Integer(3));
  Put(file, a, "Nr", Value::Integer(std::numeric_limits<std::int32_t>::max()));
  Put(file, a, "Owner", Value::Integer(7));
  Put(file, a, "Clock", Value::Time(86'399'999 * kTicksPerMillisecond));
  Put(file, a, "Count", Value::Integer(std::numeric_limits<std::int32_t>::min()));
  Put(file, a, "Stamp", Value::DateTime({*PackDate(1, 1, 1), 0}));
  // Exactly six UTF-16 units, filling the size-6 column, two of them above 0x7F.
  Put(file, a, "Wide", Value::String(u"\u00e4\u20acxyz!"));
  Put(file, a, "Huge", Value::Integer(std::numeric_limits<std::int64_t>::min()));
  records.push_back(a);
  // NULL wherever a column takes it.
  std::vector<std::uint8_t> b(size);
  // Only columns with a null byte are set to NULL; the others keep the zero bytes the vector
  // started with.
  for (const ColumnCase& c : kAllColumns) {
    const DataFileColumn* column = file.GetColumn(file.FindColumn(c.name));
    if (column != nullptr && column->has_null_byte()) Put(file, b, c.name, Value());
  }
  // Text and Nr were defined without kColumnAcceptsNull, so they were skipped above and get the
  // empty string and 1 instead.
  Put(file, b, "Text", Value::String(u""));
  Put(file, b, "Nr", Value::Integer(1));
  records.push_back(b);
  // Ordinary values.
  std::vector<std::uint8_t> c(size);
  Put(file, c, "C", Value::String(u"a"));
  Put(file, c, "Text", Value::String(u"Stra\u00dfe"));
  Put(file, c, "Small", Value::Integer(32767));
  Put(file, c, "Real", Value::Real(0.25));
  Put(file, c, "Day", Value::Date(*DayNumberFromPacked(*PackDate(2024, 2, 29))));
  Put(file, c, "Nr", Value::Integer(2));
  Put(file, c, "Clock", Value::Time(0));
  Put(file, c, "Huge", Value::Integer(std::numeric_limits<std::int64_t>::max()));
  records.push_back(c);
  return records;
}

struct ProtectionCase {
  int level;
  EncryptionKind kind;
  const char16_t* password;
  // The kind Open reports, which can differ from the kind asked for: a classic key at level 4
  // reads back as kFast.
  EncryptionKind reads_back_as;
};

class DataFileRoundTrip : public testing::TestWithParam<ProtectionCase> {};

TEST_P(DataFileRoundTrip, DefinitionsAndRecordsSurviveReopening) {
  const ProtectionCase& p = GetParam();
  Fixture fx;
  std::vector<std::vector<std::uint8_t>> written;
  {
    // The writer lives only in this block, so it is destroyed before the same name is opened for
    // reading.
    auto file = fx.New("t.dat", p.level);
    DefineAll(*file, p.level);
    file->SetIndexNames({"first", "second"});
    // All definitions and index names are in place before Create; 0 means the file was written.
    ASSERT_EQ(file->Create(p.kind, p.password), 0);
    // SampleRecords takes the record size and slot offsets from the created file.
    written = SampleRecords(*file);
    // AppendRecord returns the new record number, so any value above 0 is success.
    for (const auto& record : written) ASSERT_GT(file->AppendRecord(record), 0);
    // Writes the buffered pages out before the writer goes away.
    file->Flush();
  }
  // Opened read-only with the same password; the level and the kind are read from the file.
  auto file = fx.Open("t.dat", p.password);
  EXPECT_EQ(file->level(), p.level);
  EXPECT_EQ(file->encryption_kind(), p.reads_back_as);
  ASSERT_EQ(file->GetRecordCount(), static_cast<std::int32_t>(written.size()));
  EXPECT_EQ(file->index_names(), (std::vector<std::string>{"first", "second"}));
  int expected_columns = 0;
  for (const ColumnCase& c : kAllColumns) {
    if (c.min_level > p.level) continue;
    ++expected_columns;
    const DataFileColumn* column = file->GetColumn(file->FindColumn(c.name));
    ASSERT_NE(column, nullptr) << c.name;
    EXPECT_EQ(static_cast<int>(column->type), c.type) << c.name;
    // Only the link types keep their type text as linked_table; the type-8 text is checked below
    // as enum_values.
    if (c.type == 10 || c.type == 12) {
      EXPECT_EQ(column->linked_table, c.type_text);
    }
  }
  // Counts only the columns the level accepted: 14 at levels 1 and 2, 20 from level 3 on.
  EXPECT_EQ(file->GetStoredColumnCount(), expected_columns);
  EXPECT_EQ(file->GetColumn(file->FindColumn("Color"))->enum_values,
            (std::vector<std::string>{"red", "green", "blue"}));
  // Both flags come back true at every level for this column set.
  EXPECT_TRUE(file->needs_memo_file());
  EXPECT_TRUE(file->needs_blob_file());
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(file->record_size()));
  for (std::size_t r = 0; r < written.size(); ++r) {
    // Record numbers start at 1; ReadRecord returns 0 when it has filled the buffer.
    ASSERT_EQ(file->ReadRecord(static_cast<std::int32_t>(r + 1), buffer), 0);
    EXPECT_EQ(buffer, written[r]) << "record " << r + 1;
  }
  // The NULL record reads back as NULL wherever it was written so.
  ASSERT_EQ(file->ReadRecord(2, buffer), 0);
  const DataFileColumn* small = file->GetColumn(file->FindColumn("Small"));
  // Decoding through the slot codec, and not only comparing raw bytes, shows that the null byte
  // written earlier reads back as NULL.
  EXPECT_TRUE(
      ReadSlot(small->slot_format(p.level), std::span<const std::uint8_t>(buffer).subspan(
                                                static_cast<std::size_t>(small->offset),
                                                static_cast<std::size_t>(small->slot_width)))
          .is_null());
}

// Levels 1 to 3 are tried with protection and classic only, and levels 4 and 5 also with kFast,
// Blowfish and Rijndael. A classic password carries a part after a semicolon; level 4 reports such
// a file as kFast, while level 5 keeps it classic.
INSTANTIATE_TEST_SUITE_P(
    EveryLevelAndKind, DataFileRoundTrip,
    testing::Values(
        ProtectionCase{1, EncryptionKind::kNone, u"", EncryptionKind::kNone},
        ProtectionCase{1, EncryptionKind::kProtection, u"SECRET", EncryptionKind::kProtection},
        ProtectionCase{1, EncryptionKind::kClassic, u"secret;4711", EncryptionKind::kClassic},
        ProtectionCase{2, EncryptionKind::kNone, u"", EncryptionKind::kNone},
        ProtectionCase{2, EncryptionKind::kProtection, u"Secret", EncryptionKind::kProtection},
        ProtectionCase{2, EncryptionKind::kClassic, u"abc;-17", EncryptionKind::kClassic},
        ProtectionCase{3, EncryptionKind::kNone, u"", EncryptionKind::kNone},
        ProtectionCase{3, EncryptionKind::kProtection, u"pw", EncryptionKind::kProtection},
        ProtectionCase{3, EncryptionKind::kClassic, u"pw;99", EncryptionKind::kClassic},
        ProtectionCase{4, EncryptionKind::kNone, u"", EncryptionKind::kNone},
        ProtectionCase{4, EncryptionKind::kProtection, u"Pass", EncryptionKind::kProtection},
        ProtectionCase{4, EncryptionKind::kClassic, u"Pass;x", EncryptionKind::kFast},
        ProtectionCase{4, EncryptionKind::kFast, u"Pass", EncryptionKind::kFast},
        ProtectionCase{4, EncryptionKind::kBlowfish, u"Pass", EncryptionKind::kBlowfish},
        ProtectionCase{4, EncryptionKind::kRijndael, u"Pass", EncryptionKind::kRijndael},
        ProtectionCase{5, EncryptionKind::kNone, u"", EncryptionKind::kNone},
        ProtectionCase{5, EncryptionKind::kProtection, u"Pass", EncryptionKind::kProtection},
        ProtectionCase{5, EncryptionKind::kClassic, u"Pass;key", EncryptionKind::kClassic},
        ProtectionCase{5, EncryptionKind::kFast, u"Pass", EncryptionKind::kFast},
        ProtectionCase{5, EncryptionKind::kBlowfish, u"Pass", EncryptionKind::kBlowfish},
        ProtectionCase{5, EncryptionKind::kRijndael, u"Pass", EncryptionKind::kRijndael}));

// Level 3 refuses Blowfish outright, and it refuses a classic password with no semicolon part.
// Neither refusal leaves a file behind.
TEST(DataFileCreate, KindsALevelCannotHoldAreRefused) {
  Fixture fx;
  auto file = fx.New("t.dat", 3);
  ASSERT_GT(file->AddColumn("A", 2, "", "", 0, 0), 0);
  EXPECT_EQ(file->Create(EncryptionKind::kBlowfish, u"x"), -kErrNotSupportedAtLevel);
  EXPECT_EQ(file->Create(EncryptionKind::kClassic, u"nocode"), -kErrInvalidPassword);
  EXPECT_FALSE(fx.dir.Exists("t.dat"));
}

// Create refuses a name that already exists instead of overwriting it, and the three bytes stay as
// they were.
TEST(DataFileCreate, AnExistingFileIsNotReplaced) {
  Fixture fx;
  fx.dir.WriteFile("t.dat", std::vector<std::uint8_t>{1, 2, 3});
  auto file = fx.New("t.dat", 4);
  ASSERT_GT(file->AddColumn("A", 2, "", "", 0, 0), 0);
  EXPECT_EQ(file->Create(EncryptionKind::kNone, u""), -kErrTableFileExists);
  EXPECT_EQ(fx.dir.ReadBytes("t.dat"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// The subdirectory does not exist, so the storage cannot be created. The result is the class's own
// constant, not a negative error number, and the object stays closed.
TEST(DataFileCreate, AStorageThatCannotBeCreated) {
  Fixture fx;
  auto file = fx.New("missing/t.dat", 4);
  ASSERT_GT(file->AddColumn("A", 2, "", "", 0, 0), 0);
  EXPECT_EQ(file->Create(EncryptionKind::kNone, u""), DataFile1::kCreateStorageFailure);
  EXPECT_FALSE(file->IsOpen());
}

// Runs at levels 4 and 5; each pass gets a fresh Fixture, so the two files never meet.
TEST(DataFileCreate, KeysConstraintsRangesAndExpressionsRoundTrip) {
  for (int level : {4, 5}) {
    Fixture fx;
    {
      auto file = fx.New("t.dat", level);
      ASSERT_GT(file->AddColumn("Id", 16, "", "", 0, 0), 0);
      // With kColumnRange the default text is read as lower;upper, here 1 and 99.5. The AddColumn
      // cases show that a dash separator is refused.
      ASSERT_GT(file->AddColumn("Price", 3, "1;99.5", "", kColumnRange, 2), 0);
      // The default text of this column comes back as the column's expression.
      ASSERT_GT(file->AddColumn("Label", 1, "'x'", "", 0, 20), 0);
      file->AddConstraint("Positive", "Id > 0");
      file->SetLanguageDriver("GER");
      // Candidate keys and foreign keys are handed to Create itself, while constraints and the
      // language driver are set on the object beforehand.
      ASSERT_EQ(file->Create(EncryptionKind::kNone, u"",
                             {{CandidateKeyKind::kPrimary, "sys_Primary", "Id"}},
                             {{"FK1", "Parent", "Id", "Id", 3, 0}}),
                0);
    }
    auto file = fx.Open("t.dat");
    EXPECT_EQ(file->language_driver(), "GER");
    ASSERT_EQ(file->candidate_keys().size(), 1u);
    EXPECT_EQ(file->candidate_keys()[0],
              (DataFileCandidateKey{CandidateKeyKind::kPrimary, "sys_Primary", "Id"}));
    ASSERT_EQ(file->constraints().size(), 1u);
    EXPECT_EQ(file->constraints()[0].expression, "Id > 0");
    ASSERT_EQ(file->foreign_keys().size(), 1u);
    EXPECT_EQ(file->foreign_keys()[0], (DataFileForeignKey{"FK1", "Parent", "Id", "Id", 3, 0}));
    EXPECT_EQ(file->GetColumn(3)->expression, "'x'");
    // The range list is checked only at level 4. Column numbers are 1-based, so the range on Price
    // refers to column 2.
    if (level == 4) {
      ASSERT_EQ(file->ranges().size(), 1u);
      EXPECT_EQ(file->ranges()[0].column, 2);
      EXPECT_EQ(file->ranges()[0].lower, 1.0);
      EXPECT_EQ(file->ranges()[0].upper, 99.5);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Column definitions

struct AddColumnCase {
  int level;
  const char* name;
  int type;
  const char* default_text;
  const char* type_text;
  std::uint32_t flags;
  int size;
  int expected;
};

class DataFileAddColumn : public testing::TestWithParam<AddColumnCase> {};

TEST_P(DataFileAddColumn, RefusesWhatTheLevelCannotHold) {
  const AddColumnCase& c = GetParam();
  Fixture fx;
  auto file = fx.New("t.dat", c.level);
  // A first 10-byte text column, number 1. A successful second AddColumn therefore returns 2, and
  // NAME can clash with it.
  ASSERT_EQ(file->AddColumn("Name", 1, "", "", 0, 10), 1);
  EXPECT_EQ(file->AddColumn(c.name, c.type, c.default_text, c.type_text, c.flags, c.size),
            c.expected);
}

// A positive result is the new column number, a negative one the refusal. A 256-byte text and a
// name starting with a digit are both refused at level 3 and taken at level 4. A default value
// needs level 4 and is refused for type 7. NAME clashes with Name whatever the case, and 16 enum
// values are too many at level 4.
INSTANTIATE_TEST_SUITE_P(
    Checks, DataFileAddColumn,
    testing::Values(AddColumnCase{4, "X", 22, "", "", 0, 0, -kErrUnknownFieldType},
                    AddColumnCase{3, "X", 1, "", "", 0, 256, -kErrNotSupportedAtLevel},
                    AddColumnCase{4, "X", 1, "", "", 0, 256, 2},
                    AddColumnCase{2, "X", 16, "", "", 0, 0, -kErrNotSupportedAtLevel},
                    AddColumnCase{3, "X", 2, "5", "", 0, 0, -kErrNotSupportedAtLevel},
                    AddColumnCase{4, "X", 2, "5", "", 0, 0, 2},
                    AddColumnCase{4, "X", 7, "5", "", 0, 0, -kErrNotSupportedAtLevel},
                    AddColumnCase{4, "1X", 2, "", "", 0, 0, 2},
                    AddColumnCase{3, "1X", 2, "", "", 0, 0, -kErrInvalidIdentifier},
                    AddColumnCase{4, "NAME", 2, "", "", 0, 0, -kErrDuplicateIdentifier},
                    AddColumnCase{4, "E", 8, "", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p", 0, 0,
                                  -kErrNotSupportedAtLevel},
                    AddColumnCase{4, "R", 3, "1-2", "", kColumnRange, 0, -kErrInvalidRange},
                    AddColumnCase{4, "S", 1, "", "", 0, 32760, -kErrTooManyColumns}));

// Nine type-10 columns are accepted and the tenth is refused; kColumnNoLinkIndex lifts the limit
// for a column.
TEST(DataFileAddColumn, TheTenthIndexedLinkIsRefused) {
  Fixture fx;
  auto file = fx.New("t.dat", 4);
  for (int i = 1; i <= 9; ++i) {
    ASSERT_GT(file->AddColumn(std::string("L").append(std::to_string(i)), 10, "", "T", 0, 0), 0);
  }
  EXPECT_EQ(file->AddColumn("L10", 10, "", "T", 0, 0), -kErrTooManyLinkFields);
  EXPECT_GT(file->AddColumn("L11", 10, "", "T", kColumnNoLinkIndex, 0), 0);
}

// ---------------------------------------------------------------------------------------
// Byte layouts

TEST(DataFileBytes, LevelTwoHeaderDescriptorAndRecord) {
  Fixture fx;
  {
    auto file = fx.New("t.dat", 2);
    ASSERT_EQ(file->AddColumn("Name", 1, "", "", 0, 10), 1);
    ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
    // Record for the 11-byte text slot: length 3, abc, then zeros.
    std::vector<std::uint8_t> record = {3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(file->AppendRecord(record), 1);
    file->Flush();
  }
  Bytes expected;
  // Header: magic, level 2, record count 1, record size 11 and one column, 14 bytes so far.
  expected.Magic().I16(2).I32(1).I16(11).I16(1);
  // Index name count 0, then 15 empty 45-byte slots: 677 bytes, ending at 691, where the damage
  // test finds the descriptor.
  expected.I16(0).Zeros(15 * 45);                                  // index names
  // Descriptor at 691: two bytes of 1, the name in 41 bytes, then 10 at 734 (slot width 11 less
  // 1), 10 at 735 and type 1 at 736. The damage test patches these three bytes.
  expected.U8(1).U8(1).ShortText("Name", 40).U8(10).U8(10).U8(1);  // descriptor
  expected.ShortText("", 10);                                      // password field
  // 14 + 677 + 46 + 11 = 748 is the data start, and record 1 follows directly.
  ASSERT_EQ(expected.data.size(), 748u);
  expected.U8(3).Text("abc").Zeros(7);
  const auto file = fx.dir.ReadBytes("t.dat");
  ASSERT_GE(file.size(), expected.data.size());
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + expected.data.size()),
            expected.data);
  // The file is written in whole 8192-byte pages, so its length is a multiple of 8192 even with
  // one record.
  EXPECT_EQ(file.size() % 8192, 0u);
}

TEST(DataFileBytes, LevelOneAutoIncFloatAndCodePage) {
  Fixture fx;
  {
    auto file = fx.New("t.dat", 1);
    // Size -1 on the type-9 column gives precision 0 in the descriptor below.
    ASSERT_EQ(file->AddColumn("Nr", 9, "", "", 0, -1), 1);
    ASSERT_EQ(file->AddColumn("Gr\xf6\xdf"
                              "e",
                              3, "", "", 0, 2),
              2);
    ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
    std::vector<std::uint8_t> record(10);
    // Fills the 4-byte type-9 slot at the start of the 10-byte record with the next value, 1.
    file->AssignAutoInc(record);
    ASSERT_EQ(file->AppendRecord(record), 1);
    file->Flush();
  }
  Bytes expected;
  // Level 1 has no magic and no level field: record count 1, record size 10 and two columns.
  expected.I32(1).I16(10).I16(2);
  // Index name count and five 13-byte slots: 8 + 67 = 75 bytes before the descriptors.
  expected.I16(0).Zeros(5 * 13);
  // RecordId: slot 4, precision 0 (no start value), type 9.
  expected.U8(1).U8(1).ShortText("Nr", 40).U8(3).U8(0).U8(9);
  // Float at level 1: 6 bytes; the name in code page 850 (ö = 0x94, ß = 0xE1).
  expected.U8(1)
      .U8(2)
      .U8(5)
      .Text(
          "Gr\x94\xe1"
          "e")
      .Zeros(35)
      .U8(5)
      .U8(2)
      .U8(3);
  expected.ShortText("", 10);
  expected.Zeros(50).I32(2);  // indication, next AutoInc value
  // 75 + 2 * 46 + 11 + 54 = 232.
  ASSERT_EQ(expected.data.size(), 232u);
  // Record 1: the value 1 in the type-9 slot, then six zero bytes for the float.
  expected.I32(1).Zeros(6);
  const auto file = fx.dir.ReadBytes("t.dat");
  ASSERT_GE(file.size(), expected.data.size());
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + expected.data.size()),
            expected.data);
  auto reopened = fx.Open("t.dat");
  // The name comes back in the same Latin-1 bytes it was given in, although the file stores other
  // bytes.
  EXPECT_EQ(reopened->GetColumn(2)->name,
            "Gr\xf6\xdf"
            "e");
  // Appending record 1 used the value 1, so the stored next value is 2.
  EXPECT_EQ(reopened->GetNextAutoInc(), 2);
}

TEST(DataFileBytes, LevelFourDescriptorCheckBlockAndTrailer) {
  Fixture fx;
  {
    auto file = fx.New("t.dat", 4);
    ASSERT_EQ(file->AddColumn("Id", 16, "", "", kColumnAcceptsNull, 0), 1);
    ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
    file->Flush();
  }
  Bytes expected;
  // A 22-byte header: magic, level 4, an empty 3-byte short text, record count 0, record size 5,
  // one column, and the 32-bit value at offset 18 that the damage test zeroes as capacity.
  expected.Magic().I16(4).ShortText("", 3).I32(0).I16(5).I16(1).I32(10'000'000);
  // Count plus 50 empty 45-byte index slots, ending at 2274, the descriptor offset the damage test
  // uses.
  expected.I16(0).Zeros(50 * 45);
  // Name, width - 1, type, flags (accepts NULL, null byte, marker bit 7).
  expected.I16(2).Text("Id").I16(4).U8(16).I32(0x20 | 0x08 | 0x80);
  expected.ShortText("", 10);
  // Kept so the random check letters can be verified and then blanked before the byte comparison.
  const std::size_t check_at = expected.data.size();
  expected.I16(40).Zeros(80);
  expected.I16(0);                // expression texts
  expected.I16(0).I16(0).I16(0);  // keys, constraints, foreign keys
  const auto file = fx.dir.ReadBytes("t.dat");
  ASSERT_GE(file.size(), expected.data.size());
  std::vector<std::uint8_t> got(file.begin(), file.begin() + expected.data.size());
  // The check letters are random: compare them through their fixed units only.
  NoEncryption plain;
  // The 5 and 1 passed here equal the header's record size and column count.
  EXPECT_TRUE(VerifyCheckBlock(plain, std::span(got).subspan(check_at + 2, 80), 5, 1));
  // Blanking the 80 bytes makes the rest comparable with the zeros that stand for them in
  // expected.
  std::fill(got.begin() + check_at + 2, got.begin() + check_at + 82, 0);
  EXPECT_EQ(got, expected.data);
  // With no records written, the expected layout ends exactly at data_start.
  EXPECT_EQ(fx.Open("t.dat")->data_start(), static_cast<std::int64_t>(expected.data.size()));
}

TEST(DataFileBytes, LevelFiveHeaderDescriptionAndPadding) {
  Fixture fx;
  {
    auto file = fx.New("t.dat", 5);
    ASSERT_EQ(file->AddColumn("Id", 16, "", "", 0, 0), 1);
    file->SetIndexNames({"ix"});
    ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
    std::vector<std::uint8_t> record = {1, 2, 3, 4};
    ASSERT_EQ(file->AppendRecord(record), 1);
    file->Flush();
  }
  Bytes expected;
  // Magic, level 5, the byte at offset 6 that the damage test calls kind, record count 1 and three
  // more 32-bit fields: 23 bytes.
  expected.Magic().I16(5).U8(1).I32(1).I32(0).I32(1).I32(0);
  // Index name count 1, then 50 slots of 90 bytes each; the first holds u"ix" in 6 bytes followed
  // by 84 zeros.
  expected.I16(1).Wide(u"ix").Zeros(88 - 4).Zeros(49 * 90);
  // Stored at 4525: the distance from the end of this field to 16384, where the records start, so
  // 16384 - 4529 = 11855. The damage test patches this field with a negative and a huge length.
  expected.I32(16384 - 4529);
  ASSERT_EQ(expected.data.size(), 4529u);
  const std::size_t check_at = expected.data.size();
  expected.I16(40).Zeros(80);  // check text
  expected.I16(0).Zeros(80);   // password field padded to 40 units
  expected.Wide(u"").I32(10'000'000).I32(0).I16(4).I16(0);
  expected.Wide(u"");  // no indication, so no zero byte
  expected.I16(1).U8(16).Wide(u"Id").I32(0).I16(4).Wide(u"");
  expected.I16(0).I16(0).I16(0);
  // Zero padding up to 16384, where record 1 sits.
  expected.Zeros(16384 - expected.data.size());
  expected.U8(1).U8(2).U8(3).U8(4);
  const auto file = fx.dir.ReadBytes("t.dat");
  ASSERT_GE(file.size(), expected.data.size());
  std::vector<std::uint8_t> got(file.begin(), file.begin() + expected.data.size());
  std::u16string check;
  // Rebuilds the 40 check units from little-endian byte pairs so that VerifyCheckText can judge
  // the random text.
  for (int i = 0; i < 40; ++i) {
    check.push_back(
        static_cast<char16_t>(got[check_at + 2 + 2 * i] | (got[check_at + 3 + 2 * i] << 8)));
  }
  EXPECT_TRUE(VerifyCheckText(check));
  std::fill(got.begin() + check_at + 2, got.begin() + check_at + 82, 0);
  EXPECT_EQ(got, expected.data);
}

// A level-3 file written by hand: two columns named Name, an unnamed third one.
std::vector<std::uint8_t> LevelThreeWithNames(const std::vector<std::string>& names) {
  Bytes b;
  // Record size is two bytes per column, matching the type-2 descriptors written below.
  b.Magic().I16(3).ShortText("", 3).I32(0).I16(static_cast<int>(2 * names.size()));
  b.I16(static_cast<int>(names.size())).I16(0).Zeros(15 * 45);
  int number = 1;
  for (const std::string& name : names) {
    // A 54-byte descriptor whose column number counts up from 1 and whose name is stored raw, so
    // the reader meets the empty, duplicate and odd names as given.
    b.U8(1).U8(number++).ShortText(name, 40).I16(1).I16(0).U8(2).U8(0).Zeros(5);
  }
  b.ShortText("", 10);
  // Padded to one full 8192-byte page with no records.
  b.Zeros(8192 - b.data.size());
  return b.data;
}

TEST(DataFileRead, OldNamesAreCleanedAndMadeUnique) {
  Fixture fx;
  fx.dir.WriteFile("t.dat", LevelThreeWithNames({"Name", "NAME", "", "Price $x", "Sum__"}));
  // Duplicates are compared without regard to case, so NAME becomes NAME_2. The empty name becomes
  // Column3. "Price $x" is cut at the space, and the trailing underscores of "Sum__" are dropped.
  auto file = fx.Open("t.dat");
  ASSERT_EQ(file->GetStoredColumnCount(), 5);
  EXPECT_EQ(file->GetColumn(1)->name, "Name");
  EXPECT_EQ(file->GetColumn(2)->name, "NAME_2");
  EXPECT_EQ(file->GetColumn(3)->name, "Column3");
  EXPECT_EQ(file->GetColumn(4)->name, "Price");
  EXPECT_EQ(file->GetColumn(5)->name, "Sum");
}

TEST(DataFileRead, AnyOtherFirstBytesMeanLevelOne) {
  Fixture fx;
  Bytes b;
  // Level-1 header: record count 0, record size 2, one column, the index count and five empty
  // 13-byte slots, 75 bytes in all. None of it starts with the magic.
  b.I32(0).I16(2).I16(1).I16(0).Zeros(65);
  b.U8(1).U8(1).ShortText("A", 40).U8(1).U8(0).U8(2);
  b.ShortText("", 10);
  b.Zeros(8192 - b.data.size());
  fx.dir.WriteFile("t.dat", b.data);
  auto file = fx.Open("t.dat");
  EXPECT_EQ(file->level(), 1);
  EXPECT_EQ(file->GetRecordCount(), 0);
  // 75 + 46 + 11 = 132: here the records start right after the password field, without the 54
  // bytes that the type-9 layout above has.
  EXPECT_EQ(file->data_start(), 75 + 46 + 11);
}

TEST(DataFileRead, LinksToThisTableAndLinkParametersOfOldLevels) {
  // At every level the type text "@" resolves to the table's own name, taken from the file name.
  // Type 12 takes no slot, so the 4-byte type-10 slot is the whole record.
  for (int level : {1, 2, 3, 4, 5}) {
    Fixture fx;
    {
      auto file = fx.New("Family.dat", level);
      ASSERT_EQ(file->AddColumn("Parent", 10, "", "@", 0, 0), 1);
      ASSERT_EQ(file->AddColumn("Kids", 12, "", "Children", 0, 0), 2);
      ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
    }
    auto file = fx.Open("Family.dat");
    EXPECT_EQ(file->GetColumn(1)->linked_table, "Family") << level;
    EXPECT_EQ(file->GetColumn(1)->name, "Parent") << level;
    EXPECT_EQ(file->GetColumn(2)->linked_table, "Children") << level;
    EXPECT_EQ(file->GetColumn(2)->slot_width, 0) << level;
    EXPECT_EQ(file->record_size(), 4) << level;
  }
}

// ---------------------------------------------------------------------------------------
// Records, record count and AutoInc

TEST(DataFileRecords, AppendWriteRemoveAndWalk) {
  Fixture fx;
  auto file = fx.New("t.dat", 4);
  ASSERT_EQ(file->AddColumn("V", 16, "", "", 0, 0), 1);
  // Blowfish, yet the caller's buffer is checked unchanged after WriteRecord, so the encryption
  // works on a copy.
  ASSERT_EQ(file->Create(EncryptionKind::kBlowfish, u"pw"), 0);
  // An empty file has no first or last record.
  EXPECT_EQ(file->FirstRecord(), DataFile1::kNoRecord);
  EXPECT_EQ(file->LastRecord(), DataFile1::kNoRecord);
  for (std::uint8_t i = 1; i <= 3; ++i) {
    std::vector<std::uint8_t> record = {i, 0, 0, 0};
    EXPECT_EQ(file->AppendRecord(record), i);
  }
  std::vector<std::uint8_t> record = {9, 9, 0, 0};
  const std::vector<std::uint8_t> kept = record;
  // Overwrites record 2 in place and returns 0.
  EXPECT_EQ(file->WriteRecord(2, record), 0);
  EXPECT_EQ(record, kept);
  EXPECT_EQ(file->FirstRecord(), 1);
  EXPECT_EQ(file->NextRecord(1), 2);
  EXPECT_EQ(file->NextRecord(3), DataFile1::kNoRecord);
  EXPECT_EQ(file->PriorRecord(1), DataFile1::kNoRecord);
  // Returns the new record count, 2; record 3 is gone.
  EXPECT_EQ(file->RemoveLastRecord(), 2);
  // Two 4-byte records end 8 bytes past data_start.
  EXPECT_EQ(file->GetDataEnd(), file->data_start() + 8);
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(file->ReadRecord(3, buffer), DataFile1::kNoRecord);
  ASSERT_EQ(file->ReadRecord(2, buffer), 0);
  EXPECT_EQ(buffer, kept);
  file->Flush();
  file->Close();
  // Reopened writable with the password, so Truncate is allowed and leaves no records.
  auto reopened = fx.Open("t.dat", u"pw", false);
  EXPECT_EQ(reopened->GetRecordCount(), 2);
  EXPECT_EQ(reopened->Truncate(), 0);
  EXPECT_EQ(reopened->FirstRecord(), DataFile1::kNoRecord);
}

TEST(DataFileRecords, AFileOpenedReadOnlyIsNeverWritten) {
  Fixture fx;
  {
    auto file = fx.New("t.dat", 4);
    ASSERT_EQ(file->AddColumn("V", 16, "", "", 0, 0), 1);
    ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
    std::vector<std::uint8_t> record = {1, 0, 0, 0};
    ASSERT_EQ(file->AppendRecord(record), 1);
    file->Flush();
  }
  const std::vector<std::uint8_t> before = fx.dir.ReadBytes("t.dat");
  {
    auto file = fx.Open("t.dat");
    std::vector<std::uint8_t> record = {7, 7, 7, 7};
    // Every write path returns -kErrNoWriteAccess, and the count stays 1.
    EXPECT_EQ(file->WriteRecord(1, record), -kErrNoWriteAccess);
    EXPECT_EQ(file->AppendRecord(record), -kErrNoWriteAccess);
    EXPECT_EQ(file->RemoveLastRecord(), -kErrNoWriteAccess);
    EXPECT_EQ(file->Truncate(), -kErrNoWriteAccess);
    EXPECT_EQ(file->GetRecordCount(), 1);
    // WriteIndexNames reports the same refusal by throwing instead of returning a code.
    try {
      file->WriteIndexNames();
      ADD_FAILURE() << "index names written";
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), kErrNoWriteAccess);
    }
    file->Flush();
  }
  // Even the Flush above leaves the file exactly as it was.
  EXPECT_EQ(fx.dir.ReadBytes("t.dat"), before);
}

TEST(DataFileRecords, AppendingAfterTheFileShrankKeepsTheRecords) {
  Fixture fx;
  std::vector<std::uint8_t> record(100);
  // Byte 0 is the length 99 of the 99-byte text slot. Bytes 1 to 99 are letters that depend on n:
  // with fill(1), byte 1 is 'a' + 2 = 'c'.
  auto fill = [&](int n) {
    record[0] = 99;
    for (std::size_t i = 1; i < record.size(); ++i) {
      record[i] = static_cast<std::uint8_t>('a' + (n + static_cast<int>(i)) % 26);
    }
  };
  {
    auto file = fx.New("t.dat", 4);
    ASSERT_EQ(file->AddColumn("Payload", 1, "", "", 0, 99), 1);
    // 200 records of 100 bytes span several pages; removing 150 shrinks the file before the new
    // ones are appended.
    ASSERT_EQ(file->Create(EncryptionKind::kRijndael, u"pw"), 0);
    for (int n = 1; n <= 200; ++n) {
      fill(n);
      ASSERT_EQ(file->AppendRecord(record), n);
    }
    // Each removal returns the remaining count; the loop stops at 50 records.
    for (int n = 200; n > 50; --n) ASSERT_EQ(file->RemoveLastRecord(), n - 1);
    for (int n = 51; n <= 200; ++n) {
      // New contents from fill(1000 + n) would show if a removed record came back.
      fill(1000 + n);
      ASSERT_EQ(file->AppendRecord(record), n);
    }
    file->Flush();
  }
  auto file = fx.Open("t.dat", u"pw");
  ASSERT_EQ(file->GetRecordCount(), 200);
  std::vector<std::uint8_t> buffer(100);
  for (int n = 1; n <= 200; ++n) {
    // Records 1 to 50 keep their first contents; the others hold the second fill.
    fill(n <= 50 ? n : 1000 + n);
    ASSERT_EQ(file->ReadRecord(n, buffer), 0);
    ASSERT_EQ(buffer, record) << n;
  }
}

TEST(DataFileRecords, ARecordAloneOnAFreedPageIsWrittenAgain) {
  // Record size 1: the last record can start exactly on a page boundary, so removing it
  // frees that page while the record page still points at it.
  Fixture fx;
  std::int32_t boundary_record = 0;
  {
    auto file = fx.New("t.dat", 4);
    ASSERT_EQ(file->AddColumn("B", 4, "", "", 0, 0), 1);
    ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
    // Record n starts at data_start + n - 1, so this record number starts exactly at offset 8192.
    boundary_record = static_cast<std::int32_t>(8192 - file->data_start() + 1);
    std::vector<std::uint8_t> record = {1};
    for (std::int32_t n = 1; n <= boundary_record; ++n) ASSERT_EQ(file->AppendRecord(record), n);
    ASSERT_EQ(file->RemoveLastRecord(), boundary_record - 1);
    record[0] = 7;
    // Written as 7, so reading 7 back proves the new byte reached the page rather than the old 1.
    ASSERT_EQ(file->AppendRecord(record), boundary_record);
    file->Flush();
  }
  auto file = fx.Open("t.dat");
  std::vector<std::uint8_t> buffer(1);
  ASSERT_EQ(file->ReadRecord(boundary_record, buffer), 0);
  EXPECT_EQ(buffer[0], 7);
}

TEST(DataFileRecords, DiscardForgetsUnflushedRecords) {
  Fixture fx;
  auto file = fx.New("t.dat", 4);
  ASSERT_EQ(file->AddColumn("V", 16, "", "", 0, 0), 1);
  ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
  std::vector<std::uint8_t> record = {1, 0, 0, 0};
  ASSERT_EQ(file->AppendRecord(record), 1);
  file->Flush();
  ASSERT_EQ(file->AppendRecord(record), 2);
  // Drops the record that was not flushed; after Refresh the count is back to the flushed 1.
  file->Discard();
  file->Refresh();
  EXPECT_EQ(file->GetRecordCount(), 1);
}

TEST(DataFileAutoInc, NextValueSitsJustBeforeTheRecords) {
  Fixture fx;
  std::int64_t data_start = 0;
  {
    auto file = fx.New("t.dat", 3);
    // Size 100 on the type-9 column sets the first value handed out.
    ASSERT_EQ(file->AddColumn("Nr", 9, "", "", 0, 100), 1);
    ASSERT_EQ(file->AddColumn("V", 2, "", "", 0, 0), 2);
    ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
    EXPECT_EQ(file->GetNextAutoInc(), 100);
    // 4 bytes for Nr and 2 for V.
    std::vector<std::uint8_t> record(6);
    file->AssignAutoInc(record);
    EXPECT_EQ(file->GetAutoIncValue(record), 100);
    ASSERT_EQ(file->AppendRecord(record), 1);
    // SetAutoIncValue only changes the buffer; NoteAutoInc then raises the next value past it,
    // from 500 to 501.
    file->SetAutoIncValue(record, 500);
    file->NoteAutoInc(record);
    EXPECT_EQ(file->GetNextAutoInc(), 501);
    // Releasing 500, the value just below the next one, lowers the next value back to 500.
    file->ReleaseAutoInc(500);
    EXPECT_EQ(file->GetNextAutoInc(), 500);
    data_start = file->data_start();
    file->Flush();
  }
  const auto bytes = fx.dir.ReadBytes("t.dat");
  ASSERT_GT(bytes.size(), static_cast<std::size_t>(data_start));
  const auto at = static_cast<std::size_t>(data_start - 4);
  // The next value is stored in the four bytes before the records, low byte first: 500 gives 0xF4,
  // 0x01, 0x00 in the low three.
  EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16), 500);
  EXPECT_EQ(fx.Open("t.dat")->GetNextAutoInc(), 500);
}

TEST(DataFileAutoInc, WithoutAnAutoIncColumn) {
  Fixture fx;
  auto file = fx.New("t.dat", 4);
  ASSERT_EQ(file->AddColumn("V", 16, "", "", 0, 0), 1);
  std::vector<std::uint8_t> record(4);
  // Without a type-9 column there is no slot, so reading gives kNoAutoIncValue and writing returns
  // -1.
  EXPECT_EQ(file->GetAutoIncValue(record), DataFile1::kNoAutoIncValue);
  EXPECT_EQ(file->SetAutoIncValue(record, 1), -1);
}

// ---------------------------------------------------------------------------------------
// Index names

TEST(DataFileIndexNames, LevelOneKeepsNamesSixToFifteenInTheSideFile) {
  Fixture fx;
  std::vector<std::string> names;
  // Seven names, two more than the five slots of a level-1 header.
  for (int i = 1; i <= 7; ++i)
    names.push_back(std::string("IDX").append(std::to_string(i)).append(".IND"));
  {
    auto file = fx.New("t.dat", 1);
    ASSERT_EQ(file->AddColumn("A", 2, "", "", 0, 0), 1);
    file->SetIndexNames(names);
    ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
  }
  EXPECT_TRUE(fx.dir.Exists("t.cin"));
  // 130 bytes = 10 slots of 13 bytes, the room for names 6 to 15, even though only two are used.
  EXPECT_EQ(fx.dir.ReadBytes("t.cin").size(), 130u);
  EXPECT_EQ(fx.Open("t.dat")->index_names(), names);
  // Without the side file only the five names held in the header remain.
  fx.dir.Remove("t.cin");
  names.resize(5);
  EXPECT_EQ(fx.Open("t.dat")->index_names(), names);
}

TEST(DataFileIndexNames, DeleteRewritesTheList) {
  for (int level : {2, 4, 5}) {
    Fixture fx;
    {
      auto file = fx.New("t.dat", level);
      ASSERT_EQ(file->AddColumn("A", 2, "", "", 0, 0), 1);
      file->SetIndexNames({"a", "b", "c"});
      ASSERT_EQ(file->Create(EncryptionKind::kNone, u""), 0);
      // Index numbers are 1-based: 2 deletes "b", and the list is written back without it.
      file->DeleteIndexName(2);
      file->Flush();
    }
    EXPECT_EQ(fx.Open("t.dat")->index_names(), (std::vector<std::string>{"a", "c"})) << level;
  }
}

// ---------------------------------------------------------------------------------------
// Damaged and foreign files

std::vector<std::uint8_t> ValidFile(Fixture& fx, int level, EncryptionKind kind,
                                    std::u16string_view password, int records = 1) {
  {
    // Builds a valid file under v.dat with one 10-byte text column (record size 11) and the given
    // number of records holding "hi". It returns the bytes and removes the file, so tests can
    // patch a copy and write it under another name.
    auto file = fx.New("v.dat", level);
    EXPECT_EQ(file->AddColumn("Text", 1, "", "", 0, 10), 1);
    EXPECT_EQ(file->Create(kind, password), 0);
    std::vector<std::uint8_t> record = {2, 'h', 'i', 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < records; ++i) file->AppendRecord(record);
    file->Flush();
  }
  auto bytes = fx.dir.ReadBytes("v.dat");
  fx.dir.Remove("v.dat");
  return bytes;
}

TEST(DataFileDamage, CorruptHeadersGiveEngineErrors) {
  Fixture fx;
  const auto l2 = ValidFile(fx, 2, EncryptionKind::kNone, u"");
  const auto l4 = ValidFile(fx, 4, EncryptionKind::kNone, u"");
  const auto l5 = ValidFile(fx, 5, EncryptionKind::kNone, u"");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int expected;
  };
  // Returns a copy with the bytes at position at overwritten; the offsets below come from the
  // layouts worked out in the byte tests.
  auto patched = [](std::vector<std::uint8_t> bytes, std::size_t at,
                    std::vector<std::uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  // In the level-2 file the fields sit at 4 (level), 6 (count), 10 (record size) and 12 (column
  // count), and bytes 734 to 736 hold the column's width less 1, its precision and its type. The
  // level-4 type byte is at 2274 + 2 + 4 + 2 because the name here is Text, and the level-5 length
  // is at 4525. A type-7 slot of width 10 gives kErrOldTableVersion, and a width byte of 40 means
  // a 41-byte slot in an 11-byte record.
  const Case cases[] = {
      {"empty", {}, kErrCorruptHeader},
      {"level 6", patched(l2, 4, {6, 0}), kErrCorruptHeader},
      {"level 0 with magic", patched(l2, 4, {0, 0}), kErrCorruptHeader},
      {"zero columns", patched(l2, 12, {0, 0}), kErrCorruptHeader},
      {"1001 columns", patched(l2, 12, {0xE9, 0x03}), kErrCorruptHeader},
      {"record size 0", patched(l2, 10, {0, 0}), kErrCorruptHeader},
      {"negative record size", patched(l2, 10, {0, 0x80}), kErrCorruptHeader},
      {"negative record count", patched(l2, 6, {0, 0, 0, 0x80}), kErrCorruptHeader},
      {"capacity 0", patched(l4, 18, {0, 0, 0, 0}), kErrCorruptHeader},
      {"truncated level 2", cut(l2, 10), kErrCorruptHeader},
      {"truncated level 4", cut(l4, 2280), kErrCorruptHeader},
      {"truncated level 5", cut(l5, 6000), kErrCorruptHeader},
      {"only a never-stored column", patched(l2, 691 + 45, {14}), kErrCorruptHeader},
      {"type code above 21", patched(l4, 2274 + 2 + 4 + 2, {30}), kErrCorruptHeader},
      {"level 5 kind 9", patched(l5, 6, {9}), kErrCorruptHeader},
      {"level 5 negative length", patched(l5, 4525, {0, 0, 0, 0x80}), kErrCorruptHeader},
      {"level 5 huge length", patched(l5, 4525, {0, 0, 0, 0x7F}), kErrCorruptHeader},
      {"memo of width 10", patched(l2, 691 + 43, {9, 0, 7}), kErrOldTableVersion},
      {"string slot beyond the record", patched(l2, 691 + 43, {40}), kErrCorruptHeader},
  };
  for (const Case& c : cases) {
    fx.dir.WriteFile("x.dat", c.bytes);
    EXPECT_EQ(OpenError(fx, "x.dat"), c.expected) << c.what;
  }
}

TEST(DataFileDamage, RandomBytesNeverCrash) {
  Fixture fx;
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    // Sizes step by 97 modulo 9000, so empty, sub-page and multi-page inputs all occur.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(round * 97 % 9000));
    for (auto& b : bytes) {
      // A fixed linear congruential sequence makes every run identical.
      seed = seed * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(seed >> 16);
    }
    // Every third round starts with the magic and a level from 1 to 5, so parsing gets past the
    // first check into the level layouts.
    if (round % 3 == 0 && bytes.size() > 6) std::copy(kMagic, kMagic + 4, bytes.begin());
    if (round % 3 == 0 && bytes.size() > 6) bytes[4] = static_cast<std::uint8_t>(1 + round % 5);
    fx.dir.WriteFile("r.dat", bytes);
    // Only EngineError is caught, so any other exception fails the test. Any records found are
    // walked and read, so the record code runs too.
    try {
      auto file = fx.Open("r.dat");
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(file->record_size()));
      for (std::int32_t r = file->FirstRecord(); r > 0; r = file->NextRecord(r)) {
        file->ReadRecord(r, buffer);
      }
    } catch (const EngineError&) {
    }
  }
}

TEST(DataFileDamage, ImpossibleRecordCountIsRepaired) {
  Fixture fx;
  // Three 11-byte records in one page after the 748-byte header.
  auto bytes = ValidFile(fx, 2, EncryptionKind::kNone, u"", 3);
  bytes[6] = 0xFF;  // N = 65,535 in a file of one page
  bytes[7] = 0xFF;
  fx.dir.WriteFile("x.dat", bytes);
  // Read-only: repaired in memory, the file stays as it is.
  EXPECT_EQ(fx.Open("x.dat")->GetRecordCount(), (8192 - 748) / 11);
  EXPECT_EQ(fx.dir.ReadBytes("x.dat"), bytes);
  {
    auto file = fx.Open("x.dat", u"", false);
    EXPECT_EQ(file->GetRecordCount(), (8192 - 748) / 11);
    file->Flush();
  }
  const auto repaired = fx.dir.ReadBytes("x.dat");
  // Opened writable, the repaired count 676 is written back on Flush into the field at offset 6.
  EXPECT_EQ(repaired[6] | (repaired[7] << 8), (8192 - 748) / 11);
}

struct PasswordCase {
  int level;
  EncryptionKind kind;
  const char16_t* password;
  const char16_t* wrong;
};

class DataFilePassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(DataFilePassword, WrongPasswordsAreRefused) {
  const PasswordCase& p = GetParam();
  Fixture fx;
  fx.dir.WriteFile("p.dat", ValidFile(fx, p.level, p.kind, p.password));
  EXPECT_EQ(OpenError(fx, "p.dat", p.wrong), kErrWrongPassword);
  EXPECT_EQ(OpenError(fx, "p.dat", p.password), 0);
}

// At levels 4 and 5, Abc and abc count as different passwords. The other wrong passwords differ in
// one character or are empty.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DataFilePassword,
    testing::Values(PasswordCase{1, EncryptionKind::kProtection, u"ABC", u"ABD"},
                    PasswordCase{2, EncryptionKind::kClassic, u"abc;12", u"abd;12"},
                    PasswordCase{3, EncryptionKind::kProtection, u"ABC", u""},
                    PasswordCase{4, EncryptionKind::kProtection, u"Abc", u"abc"},
                    PasswordCase{4, EncryptionKind::kFast, u"Abc", u"abd"},
                    PasswordCase{4, EncryptionKind::kBlowfish, u"Abc", u"abd"},
                    PasswordCase{4, EncryptionKind::kRijndael, u"Abc", u""},
                    PasswordCase{5, EncryptionKind::kProtection, u"Abc", u"abc"},
                    PasswordCase{5, EncryptionKind::kBlowfish, u"Abc", u"abd"},
                    PasswordCase{5, EncryptionKind::kRijndael, u"Abc", u"x"}));

TEST(DataFilePassword, RecordOneCatchesAWrongClassicKey) {
  // Below level 4 the classic key is not checked by the header: a wrong code number gives
  // implausible bytes in record 1.
  Fixture fx;
  fx.dir.WriteFile("p.dat", ValidFile(fx, 3, EncryptionKind::kClassic, u"abc;12345"));
  EXPECT_EQ(OpenError(fx, "p.dat", u"abc;12345"), 0);
  EXPECT_EQ(OpenError(fx, "p.dat", u"abc;54321"), kErrWrongPassword);
}

TEST(DataFileOpen, MissingFile) {
  Fixture fx;
  // A name that does not exist surfaces as kErrFileNotFound, thrown by Open.
  EXPECT_EQ(OpenError(fx, "none.dat"), kErrFileNotFound);
}

}  // namespace
}  // namespace db::storage
