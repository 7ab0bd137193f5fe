/*
 * Tests the table-definition layer: the column type table, column definitions with their widths
 * and flags, identifier rules, adding columns, key description texts, index names and slots, table
 * file names, the Relation base class and column description records. Most tests loop over a table
 * of cases, with SCOPED_TRACE naming the case that failed and ErrorOf giving the engine error
 * number an action raises, or 0. The table level is passed to nearly every call and decides the
 * limits, the naming schemes and which flags survive, so several cases run the same input at two
 * levels and expect different results.
 */
#include "db/relation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/values.h"
#include "tests/support/error_of.h"

namespace db {
namespace {

// The engine error number an action raises, 0 when it raises none.
NewColumn Column(std::string name, ColumnType type, int size = 0, std::uint32_t flags = 0,
                 std::string expression = {}, std::string type_text = {}) {
  // NewColumn holds the raw integer type code, so the helper casts the enum; other tests build
  // NewColumn directly to pass codes such as 22 or -1 that no enum value names.
  return NewColumn{std::move(name), static_cast<int>(type), size,
                   flags,           std::move(expression),  std::move(type_text)};
}

// --- Column types ---

TEST(ColumnTypeTest, CodesNamesFamiliesAndLevels) {
  struct Case {
    int code;
    const char* name;
    TypeFamily family;
    int lowest_level;
  };
  // Codes 14 and 15 have lowest level 0 and have no stored column (see the factory test); codes 16
  // to 21 need at least level 3.
  const Case cases[] = {
      {0, "Char", TypeFamily::kText, 1},         {1, "string", TypeFamily::kText, 1},
      {2, "SmallInt", TypeFamily::kInteger, 1},  {3, "Float", TypeFamily::kFloat, 1},
      {4, "Byte", TypeFamily::kInteger, 1},      {5, "Boolean", TypeFamily::kInteger, 1},
      {6, "Date", TypeFamily::kDate, 1},         {7, "Memo", TypeFamily::kText, 1},
      {8, "Enum", TypeFamily::kInteger, 1},      {9, "RecordId", TypeFamily::kInteger, 1},
      {10, "Link", TypeFamily::kInteger, 1},     {11, "Blob", TypeFamily::kBlob, 1},
      {12, "Relation", TypeFamily::kNone, 1},    {13, "Time", TypeFamily::kTime, 1},
      {14, "<Direct>", TypeFamily::kInteger, 0}, {15, "<HLine>", TypeFamily::kNone, 0},
      {16, "LongInt", TypeFamily::kInteger, 3},  {17, "TimeStamp", TypeFamily::kTimeStamp, 3},
      {18, "WideString", TypeFamily::kText, 3},  {19, "WideMemo", TypeFamily::kText, 3},
      {20, "HugeInt", TypeFamily::kInteger, 3},  {21, "Guid", TypeFamily::kText, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const ColumnTypeInfo* info = FindColumnType(c.code);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->family, c.family);
    EXPECT_EQ(info->lowest_level, c.lowest_level);
    EXPECT_EQ(ColumnTypeName(c.code), c.name);
  }
  // Codes outside 0 to 21 have no entry, and ColumnTypeName then gives "NULL" for -1 and the
  // decimal number for others.
  EXPECT_EQ(FindColumnType(22), nullptr);
  EXPECT_EQ(FindColumnType(-1), nullptr);
  EXPECT_EQ(ColumnTypeName(-1), "NULL");
  EXPECT_EQ(ColumnTypeName(99), "99");
}

TEST(ColumnDefTest, WidthsAndTheNullIndicatorRule) {
  struct Case {
    ColumnType type;
    int size;
    int level;
    std::uint32_t flags;
    int width;
    std::uint32_t resulting_flags;
  };
  // A column carries a null byte only when both bits end up set, and the width counts that byte.
  constexpr std::uint32_t kNull = kColumnAcceptsNull;
  constexpr std::uint32_t kNullByte = kColumnAcceptsNull | kColumnNullIndicator;
  // Worked widths: a String of 255 at level 4 is 1 length byte + 255 = 256, a String of 256 needs
  // 2 length bytes (258), and adding NULL makes 257. Below level 4 Strings, Chars and WideStrings
  // drop the NULL flag, while SmallInt, Float, Time, LongInt and others keep a null byte at any
  // level. Date, Memo, Enum, Blob and Relation keep the NULL flag without a byte, and RecordId
  // drops it.
  const Case cases[] = {
      {ColumnType::kString, 255, 4, 0, 256, 0},
      {ColumnType::kString, 256, 4, 0, 258, 0},
      {ColumnType::kString, 255, 4, kNull, 257, kNullByte},
      {ColumnType::kString, 40, 3, kNull, 41, 0},  // cannot be NULL below level 4
      {ColumnType::kString, 0, 3, 0, 81, 0},       // default length 80
      {ColumnType::kChar, 0, 4, kNull, 2, kNullByte},
      {ColumnType::kChar, 0, 3, kNull, 1, 0},
      {ColumnType::kWideString, 10, 4, 0, 22, 0},
      {ColumnType::kWideString, 10, 4, kNull, 23, kNullByte},
      {ColumnType::kWideString, 10, 3, kNull, 22, 0},
      {ColumnType::kSmallInt, 0, 3, kNull, 3, kNullByte},
      {ColumnType::kSmallInt, 0, 3, 0, 2, 0},
      {ColumnType::kSmallInt, 0, 3, kColumnNullIndicator, 2, 0},  // the byte follows bit 5
      {ColumnType::kFloat, 12, 1, 0, 6, 0},
      {ColumnType::kFloat, 12, 2, kNull, 9, kNullByte},
      {ColumnType::kByte, 0, 5, kNull, 2, kNullByte},
      {ColumnType::kBoolean, 0, 1, kNull, 2, kNullByte},
      {ColumnType::kDate, 0, 4, kNull, 4, kNull},  // the empty date is NULL
      {ColumnType::kMemo, 0, 4, kNull, 4, kNull},
      {ColumnType::kEnum, 0, 4, kNull, 1, kNull},
      {ColumnType::kRecordId, 0, 4, kNull, 4, 0},  // never NULL
      {ColumnType::kRecordId, 0, 4, kColumnUniqueIndication, 4, kColumnUniqueIndication},
      {ColumnType::kLink, 0, 2, kNull | kColumnNoLinkIndex, 4, kNull | kColumnNoLinkIndex},
      {ColumnType::kBlob, 0, 2, kNull, 4, kNull},
      {ColumnType::kRelation, 0, 2, kNull, 0, kNull},
      {ColumnType::kTime, 2, 3, 0, 2, 0},
      {ColumnType::kTime, 4, 3, kNull, 5, kNullByte},
      {ColumnType::kLongInt, 0, 3, kNull, 5, kNullByte},
      {ColumnType::kTimeStamp, 0, 4, kNull, 9, kNullByte},
      {ColumnType::kWideMemo, 0, 4, kNull, 4, kNull},
      {ColumnType::kHugeInt, 0, 4, 0, 8, 0},
      {ColumnType::kGuid, 0, 4, kNull, 17, kNullByte},
      {ColumnType::kSmallInt, 0, 4, kColumnNoLinkIndex, 2, 0},  // bit 6 only on 9 and 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << ColumnTypeName(static_cast<int>(c.type)) << " size "
                                    << c.size << " level " << c.level);
    // Every case builds the column through the factory, so width and flags are checked after its
    // adjustments.
    const auto column = CreateColumnDef(static_cast<int>(c.type), "C", c.size, c.flags, c.level);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->width(), c.width);
    EXPECT_EQ(column->flags(), c.resulting_flags);
  }
}

TEST(ColumnDefTest, TimePrecisionDefaultsByLevel) {
  struct Case {
    int size;
    int level;
    int precision;
    int width;
  };
  // A size of 1 to 4 is used as given. Any other size takes the level default: 3 from level 4 up
  // and 2 below. The only exception is 5 at level 4, which gives 2, not 3. Precision 1 or 2 needs
  // 2 bytes, and 3 or 4 needs 4.
  const Case cases[] = {
      {0, 4, 3, 4}, {0, 5, 3, 4}, {0, 3, 2, 2}, {0, 1, 2, 2}, {1, 4, 1, 2},
      {2, 4, 2, 2}, {3, 2, 3, 4}, {4, 2, 4, 4}, {5, 4, 2, 2}, {-1, 4, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at level " << c.level);
    const auto column = CreateColumnDef(13, "Zeit", c.size, 0, c.level);
    // The cast relies on the factory building a TimeColumnDef for code 13.
    const auto& time = static_cast<const TimeColumnDef&>(*column);
    EXPECT_EQ(time.precision(), c.precision);
    EXPECT_EQ(time.width(), c.width);
    EXPECT_EQ(time.slot_format().time_precision, c.precision);
  }
}

TEST(ColumnDefTest, FactoryCreatesNothingForUnstoredCodes) {
  // Codes 14 and 15 and unknown codes give no column.
  for (int code : {14, 15, 22, -1, 1000}) EXPECT_EQ(CreateColumnDef(code, "X", 0, 0, 4), nullptr);
}

TEST(ColumnDefTest, StoredFlagNibbles) {
  struct Case {
    ColumnType type;
    std::uint8_t nibble;
    int level;
    std::uint32_t flags;
  };
  // The meaning of bit 0x08 depends on the type: null indicator for SmallInt, no link index for
  // Link, unique indication for RecordId. A Date with nibble 0 still reads back as accepting NULL.
  const Case cases[] = {
      {ColumnType::kSmallInt, 0x08, 3, kColumnNullIndicator | kColumnAcceptsNull},
      {ColumnType::kSmallInt, 0x01, 3, kColumnComputed},
      {ColumnType::kDate, 0x00, 3, kColumnAcceptsNull},  // NULL without a byte
      {ColumnType::kLink, 0x08, 3, kColumnNoLinkIndex | kColumnAcceptsNull},
      {ColumnType::kRecordId, 0x08, 3, kColumnUniqueIndication},
      {ColumnType::kString, 0x02, 3, kColumnRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ColumnTypeName(static_cast<int>(c.type)));
    EXPECT_EQ(FlagsFromStoredNibble(c.type, c.nibble, c.level), c.flags);
    EXPECT_EQ(StoredFlagNibble(c.type, c.flags), c.nibble);
  }
}

// Levels 1 to 5 are accepted, and 0 or 6 raise 124.
TEST(TableLevelTest, LimitsAndRange) {
  EXPECT_EQ(LimitsForLevel(3).max_key_parts, 10);
  EXPECT_EQ(LimitsForLevel(3).max_key_length, 512);
  EXPECT_EQ(LimitsForLevel(3).max_index_slots, 16);
  EXPECT_EQ(LimitsForLevel(4).max_key_parts, 256);
  EXPECT_EQ(LimitsForLevel(4).max_key_length, 32767);
  EXPECT_EQ(LimitsForLevel(5).max_index_slots, 51);
  EXPECT_EQ(ErrorOf([] { CheckTableLevel(0); }), 124);
  EXPECT_EQ(ErrorOf([] { CheckTableLevel(6); }), 124);
  EXPECT_EQ(ErrorOf([] { CheckTableLevel(5); }), 0);
}

// --- Identifiers ---

TEST(IdentifierTest, TableAndIndexIdentifiers) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Valid identifiers start with a letter, which may be one of the accented letters commented
  // beside the cases. They may go on with digits, '-' and '_', and hold at most 40 characters. A
  // blank, '@', a leading digit or a leading '_' is rejected, and so is the empty name.
  const Case cases[] = {
      {"Kunden-2", true},
      {"2Kunden", false},
      {"Kunden Nr", false},
      {"Gr\xF6\xDF"
       "e",
       true},              // Größe
      {"\xC4rger", true},  // Ärger
      {"\xE4rger", true},  // ärger
      {"_intern", false},
      {"Kunden_Nr", true},
      {"Kunden@Nr", false},
      {"Caf\xE9", false},  // é is no identifier letter
      {"", false},
      {std::string(40, 'a'), true},
      {std::string(41, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidIdentifier(c.name), c.valid);
  }
}

TEST(IdentifierTest, ColumnNamesByLevel) {
  struct Case {
    std::string name;
    bool level3;
    bool level4;
  };
  // Level 4 also allows blanks, leading digits and é in column names, while level 3 already allows
  // '@'; neither allows a tab, an empty name or more than 40 characters.
  const Case cases[] = {
      {"Kunden Nr", false, true},
      {"Kunden@Nr", true, true},
      {"\xE4nderung", true, true},  // ä upper-cases to Ä
      {"\xDF", true, true},         // ß
      {"1Spalte", false, true},
      {"Caf\xE9", false, true},
      {"Tab\tStop", false, false},
      {"", false, false},
      {std::string(41, 'x'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidColumnName(c.name, 3), c.level3);
    EXPECT_EQ(IsValidColumnName(c.name, 4), c.level4);
  }
}

TEST(IdentifierTest, TableAndIndexNameErrors) {
  struct Case {
    std::function<void()> check;
    int error;
  };
  // Index names starting with "sys" or "tmpIdx" are rejected in any letter case, while "tmpIdy"
  // passes. At level 4 a dot is rejected, at level 3 "name.ind" passes, and at level 2 a "$"
  // extension passes but '/' does not.
  const Case cases[] = {
      {[] { CheckTableName("Kunden", 3); }, 0},      {[] { CheckTableName("~tmp 1", 3); }, 0},
      {[] { CheckTableName("Kunden Nr", 3); }, 173}, {[] { CheckTableName("Kunden Nr", 4); }, 0},
      {[] { CheckIndexName("Name", 4); }, 0},        {[] { CheckIndexName("tmpIdy", 4); }, 0},
      {[] { CheckIndexName("sysIndex", 4); }, 176},  {[] { CheckIndexName("SYS_Id", 4); }, 176},
      {[] { CheckIndexName("tmpIdx1", 4); }, 176},   {[] { CheckIndexName("TMPIDX", 4); }, 176},
      {[] { CheckIndexName("Na me", 4); }, 176},     {[] { CheckIndexName("name.ind", 4); }, 176},
      {[] { CheckIndexName("name.ind", 3); }, 0},    {[] { CheckIndexName("name.$01", 2); }, 0},
      {[] { CheckIndexName("name.i/d", 2); }, 176},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The cases are lambdas with no text, so the trace is the case's position.
    SCOPED_TRACE(i);
    EXPECT_EQ(ErrorOf(cases[i].check), cases[i].error);
  }
}

// --- Adding columns ---

TEST(ColumnDefsTest, OffsetsFollowTheColumnOrder) {
  ColumnDefs columns(4);
  // Add returns the new 1-based column number. The size 1 given to the RecordId does not change
  // its width of 4.
  EXPECT_EQ(columns.Add(Column("Id", ColumnType::kRecordId, 1)), 1);
  EXPECT_EQ(columns.Add(Column("Name", ColumnType::kString, 40, kColumnAcceptsNull)), 2);
  EXPECT_EQ(columns.Add(Column("Datum", ColumnType::kDate)), 3);
  EXPECT_EQ(columns.Add(Column("Anzahl", ColumnType::kSmallInt, 0, kColumnAcceptsNull)), 4);
  EXPECT_EQ(columns.column(1)->offset(), 0);
  // Offsets: the RecordId takes 4 bytes, so Name starts at 4. Name at level 4 with NULL takes 1 +
  // 40 + 1 = 42, so Datum starts at 46. Datum takes 4, so Anzahl starts at 50, and its 2 bytes
  // plus a null byte end the record at 53.
  EXPECT_EQ(columns.column(2)->offset(), 4);
  EXPECT_EQ(columns.column(3)->offset(), 46);
  EXPECT_EQ(columns.column(4)->offset(), 50);
  EXPECT_EQ(columns.record_size(), 53);
  EXPECT_EQ(columns.record_id_column(), 1);
  // Column numbers start at 1, so 0 and count + 1 give nullptr.
  EXPECT_EQ(columns.column(0), nullptr);
  EXPECT_EQ(columns.column(5), nullptr);
}

TEST(ColumnDefsTest, EachCheckRaisesItsError) {
  struct Case {
    const char* what;
    int level;
    std::vector<NewColumn> before;
    NewColumn column;
    int error;
  };
  // Nine indexed Links fill the limit; a tenth needs kColumnNoLinkIndex.
  std::vector<NewColumn> nine_links;
  for (int i = 1; i <= 9; ++i)
    nine_links.push_back(Column("L" + std::to_string(i), ColumnType::kLink, 0, 0, {}, "Ziel"));
  // Errors shown: 144 bad type, 117 type, size or option not allowed at the level, 73 too many
  // indexed Links, 173 bad name, 71 duplicate name ignoring case but not accents, 59 record too
  // large, 76 second RecordId, 70 bad range, 58 Link without target. An Enum takes at most 15
  // values.
  const Case cases[] = {
      {"type 22", 4, {}, NewColumn{"X", 22, 0, 0, {}, {}}, 144},
      {"type -1", 4, {}, NewColumn{"X", -1, 0, 0, {}, {}}, 144},
      {"type 14", 4, {}, NewColumn{"X", 14, 0, 0, {}, {}}, 144},
      {"String 256 at level 3", 3, {}, Column("S", ColumnType::kString, 256), 117},
      {"String 255 at level 3", 3, {}, Column("S", ColumnType::kString, 255), 0},
      {"String 32768", 4, {}, Column("S", ColumnType::kString, 32768), 117},
      {"WideString 256 at level 3", 3, {}, Column("S", ColumnType::kWideString, 256), 117},
      {"LongInt at level 2", 2, {}, Column("N", ColumnType::kLongInt), 117},
      {"LongInt at level 3", 3, {}, Column("N", ColumnType::kLongInt), 0},
      {"Guid at level 1", 1, {}, Column("G", ColumnType::kGuid), 117},
      {"tenth indexed Link", 4, nine_links, Column("L10", ColumnType::kLink, 0, 0, {}, "Ziel"), 73},
      {"tenth Link without index", 4, nine_links,
       Column("L10", ColumnType::kLink, 0, kColumnNoLinkIndex, {}, "Ziel"), 0},
      {"default at level 3", 3, {}, Column("N", ColumnType::kSmallInt, 0, 0, "1"), 117},
      {"default at level 4", 4, {}, Column("N", ColumnType::kSmallInt, 0, 0, "1"), 0},
      {"computed at level 3",
       3,
       {},
       Column("N", ColumnType::kSmallInt, 0, kColumnComputed, "1"),
       0},
      {"expression on Memo", 4, {}, Column("M", ColumnType::kMemo, 0, kColumnComputed, "'x'"), 117},
      {"expression on WideMemo", 4, {}, Column("M", ColumnType::kWideMemo, 0, 0, "'x'"), 117},
      {"name with blank at level 3", 3, {}, Column("Kunden Nr", ColumnType::kByte), 173},
      {"name with blank at level 4", 4, {}, Column("Kunden Nr", ColumnType::kByte), 0},
      {"empty name", 4, {}, Column("", ColumnType::kByte), 173},
      {"duplicate in other case",
       4,
       {Column("Name", ColumnType::kByte)},
       Column("NAME", ColumnType::kByte),
       71},
      {"accent is no duplicate",
       4,
       {Column("Muller", ColumnType::kByte)},
       Column("M\xFCller", ColumnType::kByte),
       0},
      {"record too large",
       4,
       {Column("A", ColumnType::kString, 32000)},
       Column("B", ColumnType::kString, 1000),
       59},
      {"15 Enum values",
       4,
       {},
       Column("E", ColumnType::kEnum, 0, 0, {}, "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o"),
       0},
      {"16 Enum values",
       4,
       {},
       Column("E", ColumnType::kEnum, 0, 0, {}, "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p"),
       117},
      {"second RecordId",
       4,
       {Column("Id", ColumnType::kRecordId)},
       Column("Id2", ColumnType::kRecordId),
       76},
      {"range", 4, {}, Column("N", ColumnType::kSmallInt, 0, kColumnRange, "1;10"), 0},
      {"range with decimal commas",
       2,
       {},
       Column("N", ColumnType::kFloat, 2, kColumnRange, "0,5; 2,5"),
       0},
      {"range without ;", 4, {}, Column("N", ColumnType::kSmallInt, 0, kColumnRange, "1-10"), 70},
      {"range of words", 4, {}, Column("N", ColumnType::kSmallInt, 0, kColumnRange, "a;b"), 70},
      {"empty range", 4, {}, Column("N", ColumnType::kSmallInt, 0, kColumnRange, ""), 70},
      {"Link without target", 4, {}, Column("L", ColumnType::kLink), 58},
      // When two rules are broken, the earlier check decides.
      {"bad type and bad name", 4, {}, NewColumn{"1 2", 99, 0, 0, {}, {}}, 144},
      {"bad name and default at level 3", 3, {}, Column("1 2", ColumnType::kByte, 0, 0, "1"), 117},
      {"duplicate and too large",
       4,
       {Column("A", ColumnType::kString, 32000)},
       Column("a", ColumnType::kString, 1000),
       71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ColumnDefs columns(c.level);
    // The columns in before are expected to be accepted; their errors are not checked.
    for (const NewColumn& column : c.before) columns.Add(column);
    const int count = columns.count();
    const int record_size = columns.record_size();
    EXPECT_EQ(ErrorOf([&] { columns.Add(c.column); }), c.error);
    // A rejected column must leave count and record size as they were.
    if (c.error != 0) {
      EXPECT_EQ(columns.count(), count);
      EXPECT_EQ(columns.record_size(), record_size);
    }
  }
}

TEST(ColumnDefsTest, AThousandColumnsAndNoMore) {
  ColumnDefs columns(4);
  for (int i = 1; i <= 1000; ++i) columns.Add(Column("C" + std::to_string(i), ColumnType::kByte));
  EXPECT_EQ(columns.count(), 1000);
  // The 1001st column raises 59, the same error as a record that is too large.
  EXPECT_EQ(ErrorOf([&] { columns.Add(Column("C1001", ColumnType::kByte)); }), 59);
}

TEST(ColumnDefsTest, ExpressionsRangesAndTypeTexts) {
  ColumnDefs level4(4);
  // Level 4 strips a leading '@' from the expression, and level 5 keeps it.
  level4.Add(Column("A", ColumnType::kSmallInt, 0, 0, "@1+1"));
  EXPECT_EQ(level4.column(1)->expression(), "1+1");
  ColumnDefs level5(5);
  level5.Add(Column("A", ColumnType::kSmallInt, 0, 0, "@1+1"));
  EXPECT_EQ(level5.column(1)->expression(), "@1+1");

  // The range accepts '.' or ',' as the decimal mark and is stored with its column number, while
  // expression() keeps the text as given.
  level4.Add(Column("B", ColumnType::kFloat, 2, kColumnRange, "-1.5;2,5"));
  ASSERT_EQ(level4.ranges().size(), 1u);
  EXPECT_EQ(level4.ranges()[0].column, 2);
  EXPECT_DOUBLE_EQ(level4.ranges()[0].minimum, -1.5);
  EXPECT_DOUBLE_EQ(level4.ranges()[0].maximum, 2.5);
  EXPECT_EQ(level4.column(2)->expression(), "-1.5;2,5");

  // Enum values are trimmed, and TypeText joins them again without blanks.
  level4.Add(Column("Art", ColumnType::kEnum, 0, 0, {}, "rot, gr\xFCn ,blau"));
  const auto& art = static_cast<const EnumColumnDef&>(*level4.column(3));
  EXPECT_EQ(art.values(), (std::vector<std::string>{"rot", "gr\xFCn", "blau"}));
  EXPECT_EQ(art.TypeText(), "rot,gr\xFCn,blau");
  EXPECT_EQ(art.OrdinalOf("blau"), 3);
  EXPECT_EQ(art.OrdinalOf("Blau"), 0);  // value names match exactly
  // A one-character name whose byte is 1 to 15 is taken as the ordinal itself, even past the list;
  // 16 and unknown names give 0.
  EXPECT_EQ(art.OrdinalOf("\x03"), 3);
  EXPECT_EQ(art.OrdinalOf("\x0F"), 15);  // a code is an ordinal even past the list
  EXPECT_EQ(art.OrdinalOf("\x10"), 0);
  EXPECT_EQ(art.ValueName(2), "gr\xFCn");
  EXPECT_EQ(art.ValueName(4), "");

  // The Link target loses its ".DAT" extension.
  level4.Add(Column("Kunde", ColumnType::kLink, 0, 0, {}, "Kunden.DAT"));
  EXPECT_EQ(static_cast<const LinkColumnDef&>(*level4.column(4)).target(), "Kunden");

  // For a RecordId the size is the start value, and the type text is the indication.
  level4.Add(Column("Id", ColumnType::kRecordId, 100, 0, {}, "$Name"));
  const auto& id = static_cast<const RecordIdColumnDef&>(*level4.column(5));
  EXPECT_EQ(id.start_value(), 100);
  EXPECT_TRUE(id.has_indication());
  EXPECT_EQ(id.indication(), "$Name");
  // Built by the factory with size -1, the RecordId ignores the type text and starts at 1.
  const auto none = CreateColumnDef(9, "Id", -1, 0, 4);
  none->ApplyTypeText("$Name");
  EXPECT_FALSE(static_cast<const RecordIdColumnDef&>(*none).has_indication());
  EXPECT_EQ(static_cast<const RecordIdColumnDef&>(*none).start_value(), 1);
  EXPECT_EQ(none->TypeText(), "");
}

TEST(ColumnDefsTest, ColumnLookupByName) {
  ColumnDefs columns(4);
  columns.Add(Column("Name", ColumnType::kString, 10));
  columns.Add(
      Column("Stra\xDF"
             "e",
             ColumnType::kString, 10));  // Straße
  // Names match ignoring case, and "ß" matches "ss"; the second argument true asks for the exact
  // letter case.
  EXPECT_EQ(columns.ColumnNumber("NAME"), 1);
  EXPECT_EQ(columns.ColumnNumber("strasse"), 2);
  EXPECT_EQ(columns.ColumnNumber("NAME", true), 0);
  EXPECT_EQ(columns.ColumnNumber("Name", true), 1);
  EXPECT_EQ(columns.ColumnNumber("Vorname"), 0);
}

TEST(ColumnDefsTest, MemoAndBlobFilesFollowTheColumns) {
  ColumnDefs columns(4);
  EXPECT_FALSE(columns.has_memo());
  EXPECT_FALSE(columns.has_blob());
  // A WideMemo needs only the blob file, while a Memo needs the memo file.
  columns.Add(Column("Text", ColumnType::kWideMemo));
  EXPECT_FALSE(columns.has_memo());
  EXPECT_TRUE(columns.has_blob());
  columns.Add(Column("Notiz", ColumnType::kMemo));
  EXPECT_TRUE(columns.has_memo());
}

// --- Key descriptions ---

ColumnDefs NameAndDate(int level = 3) {
  // At level 3 Name cannot be NULL, so its width is 41; Datum is 4 wide, and Notiz, a Memo, cannot
  // be keyed.
  ColumnDefs columns(level);
  columns.Add(Column("Name", ColumnType::kString, 40));
  columns.Add(Column("Datum", ColumnType::kDate));
  columns.Add(Column("Notiz", ColumnType::kMemo));
  return columns;
}

TEST(KeyDescriptionTest, TextForms) {
  const ColumnDefs columns = NameAndDate();
  const KeyDescription key{{{1, true, 41}, {2, false, 4}}, {}};
  struct Case {
    KeyTextOptions options;
    const char* text;
  };
  // The option fields in order are plain_names, numbers and always_length. '-' marks a descending
  // part, and lengths are written in characters (width 41 becomes 40).
  const Case cases[] = {
      {{}, "-$Name, $Datum"},
      {{true, false, false}, "-Name, Datum"},
      {{false, true, false}, "-$1, $2"},
      {{true, false, true}, "-Name:40, Datum:4"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyDescriptionText(key, columns, c.options), c.text);

  // Width 21 is a 20-character prefix, so the length is written even without always_length.
  EXPECT_EQ(KeyDescriptionText({{{1, false, 21}}, {}}, columns), "$Name:20");
  // Column numbers not in the definitions print as "$?".
  EXPECT_EQ(KeyDescriptionText({{{7, false, 4}, {0, false, 4}}, {}}, columns), "$?, $?");
  KeyDescription expression;
  expression.expression = "Upper($Name)";
  EXPECT_EQ(KeyDescriptionText(expression, columns), "(Upper($Name))");
}

TEST(KeyDescriptionTest, WideStringLengthsInCharacters) {
  ColumnDefs columns(4);
  columns.Add(Column("W", ColumnType::kWideString, 30, kColumnAcceptsNull));
  const KeyDescription key = ParseKeyDescription("$W:10", columns);
  ASSERT_EQ(key.parts.size(), 1u);
  // WideString lengths are in characters: 2 length bytes + 2 × 10 + 1 null byte = 23.
  EXPECT_EQ(key.parts[0].length, 23);  // 2 + 2 x 10 + the null byte
  EXPECT_EQ(KeyDescriptionText(key, columns), "$W:10");
}

TEST(KeyDescriptionTest, ParsesWhatItWrites) {
  const ColumnDefs columns = NameAndDate();
  struct Case {
    const char* text;
    std::vector<KeyPart> parts;
  };
  // Names match ignoring case and may omit '$', blanks may surround '-' and ':', "$2" names a
  // column by number, and a length equal to the whole width is accepted.
  const Case cases[] = {
      {"-$Name, $Datum", {{1, true, 41}, {2, false, 4}}},
      {"name,datum", {{1, false, 41}, {2, false, 4}}},
      {" - Name : 20 ", {{1, true, 21}}},
      {"$2", {{2, false, 4}}},
      {"Datum:4", {{2, false, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const KeyDescription key = ParseKeyDescription(c.text, columns);
    ASSERT_EQ(key.parts.size(), c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(key.parts[i].column, c.parts[i].column);
      EXPECT_EQ(key.parts[i].descending, c.parts[i].descending);
      EXPECT_EQ(key.parts[i].length, c.parts[i].length);
    }
  }
  const KeyDescription expression = ParseKeyDescription("(Upper($Name))", columns);
  EXPECT_EQ(expression.expression, "Upper($Name)");
  EXPECT_EQ(expression.expression_width, 256);  // below level 4 always a 256-byte text
}

TEST(KeyDescriptionTest, Errors) {
  ColumnDefs wide(3);
  for (int i = 1; i <= 11; ++i) wide.Add(Column("N" + std::to_string(i), ColumnType::kByte));
  wide.Add(Column("T1", ColumnType::kString, 255));
  wide.Add(Column("T2", ColumnType::kString, 255));
  wide.Add(Column("T3", ColumnType::kString, 255));
  const ColumnDefs columns = NameAndDate();
  struct Case {
    const ColumnDefs* columns;
    const char* text;
    int error;
  };
  // Error 98 covers unknown columns, Memos, lengths that are too long, zero, not a number or too
  // short for a fixed width, empty texts or parts, and empty expressions. At level 3 ten parts are
  // allowed and eleven raise 61. Each 255-character String is 256 wide, so two reach the 512-byte
  // limit, and three raise 11.
  const Case cases[] = {
      {&columns, "Vorname", 98},
      {&columns, "Notiz", 98},  // a Memo has no key value
      {&columns, "Name:41", 98},
      {&columns, "Name:0", 98},
      {&columns, "Datum:3", 98},
      {&columns, "Name:x", 98},
      {&columns, "", 98},
      {&columns, "Name,,Datum", 98},
      {&columns, "()", 98},
      {&wide, "N1,N2,N3,N4,N5,N6,N7,N8,N9,N10", 0},
      {&wide, "N1,N2,N3,N4,N5,N6,N7,N8,N9,N10,N11", 61},
      {&wide, "T1,T2", 0},
      {&wide, "T1,T2,T3", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf([&] { ParseKeyDescription(c.text, *c.columns); }), c.error);
  }
}

// --- Index names and slots ---

TEST(IndexNameTest, KindsByLevel) {
  struct Case {
    const char* name;
    int level;
    IndexKind kind;
  };
  // From level 4, system indexes are named "sys_" + In r/Id/In digit; "sys_In0" is an integrity
  // index, and at level 5 any other "sys_" name is too. "tmp" + digits is temporary. Below level 4
  // the kind comes from the extension, and "sys_Inr" is a user index.
  const Case cases[] = {
      {"sys_Inr", 4, IndexKind::kRecordId},      {"sys_Id", 4, IndexKind::kIndication},
      {"sys_In3", 4, IndexKind::kLink},          {"sys_In0", 4, IndexKind::kIntegrity},
      {"sys_Primary", 5, IndexKind::kIntegrity}, {"sys_FKKunde", 5, IndexKind::kIntegrity},
      {"tmp001", 4, IndexKind::kTemporary},      {"Name", 4, IndexKind::kUser},
      {"Kunden.inr", 3, IndexKind::kRecordId},   {"Kunden.ID", 2, IndexKind::kIndication},
      {"Kunden.in9", 1, IndexKind::kLink},       {"Kunden.$07", 3, IndexKind::kTemporary},
      {"Kunden.$$i", 3, IndexKind::kUser},       {"Kunden.ind", 3, IndexKind::kUser},
      {"sys_Inr", 3, IndexKind::kUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IndexKindOfName(c.name, c.level), c.kind);
  }
}

TEST(IndexNameTest, NamesAndFiles) {
  // Level 1 cuts the table name to 8 characters, while from level 2 on the whole name is used.
  // From level 4 the index file is "table!name.ind"; below level 4 ".ind" is added only when the
  // name has no extension.
  EXPECT_EQ(SystemIndexName(IndexKind::kRecordId, "Kundendaten", 4), "sys_Inr");
  EXPECT_EQ(SystemIndexName(IndexKind::kIndication, "Kundendaten", 5), "sys_Id");
  EXPECT_EQ(SystemIndexName(IndexKind::kLink, "Kundendaten", 4, 2), "sys_In2");
  EXPECT_EQ(SystemIndexName(IndexKind::kRecordId, "Kundendaten", 1), "Kundenda.inr");
  EXPECT_EQ(SystemIndexName(IndexKind::kIndication, "Kundendaten", 2), "Kundendaten.id");
  EXPECT_EQ(SystemIndexName(IndexKind::kLink, "Kundendaten", 3, 9), "Kundendaten.in9");
  EXPECT_EQ(TemporaryIndexName("Kundendaten", 7, 4), "tmp007");
  EXPECT_EQ(TemporaryIndexName("Kundendaten", 7, 1), "Kundenda.$07");
  EXPECT_EQ(TemporaryIndexName("Kunden", 12, 3), "Kunden.$12");
  EXPECT_EQ(UniqueKeyIndexName(0), "sys_Unique0");
  EXPECT_EQ(ForeignKeyIndexName("Kunde"), "sys_FKKunde");
  EXPECT_EQ(ForeignKeyHelperIndexName("Kunde"), "IR_Kunde");
  EXPECT_EQ(IndexFileName("Kunden", "Name", 4), "Kunden!Name.ind");
  EXPECT_EQ(IndexFileName("Kunden", "Name", 3), "Name.ind");
  EXPECT_EQ(IndexFileName("Kunden", "listersetup_key.ind", 3), "listersetup_key.ind");
  EXPECT_EQ(IndexFileName("Kunden", "Name.ndx", 2), "Name.ndx");
  EXPECT_EQ(WithDefaultIndexExtension("Name", 4), "Name");
}

TEST(IndexSlotsTest, FindAddAndFill) {
  // A level 3 table has 16 slots and a level 4 table 51; Find gives -6 for a name not found.
  IndexSlots slots(3);
  EXPECT_EQ(slots.capacity(), 16);
  EXPECT_EQ(slots.FirstUsed(), -1);
  EXPECT_EQ(slots.Add({"Kunden.inr", IndexKind::kRecordId, {}, true}), 0);
  EXPECT_EQ(slots.Add({"Name.ind", IndexKind::kUser, {}, false}), 1);
  EXPECT_EQ(slots.Find("name"), 1);  // ".ind" added, letter case ignored
  EXPECT_EQ(slots.Find("Name.IND"), 1);
  EXPECT_EQ(slots.Find("Datum"), -6);
  // After slot 0 is freed, the next Add fills it, so 15 more entries use slots 0 and 2 to 15 and
  // leave none free; a further Add raises 67.
  slots.Remove(0);
  EXPECT_EQ(slots.FirstUsed(), 1);
  EXPECT_EQ(slots.FirstFree(), 0);
  for (int i = 0; i < 15; ++i)
    slots.Add({"I" + std::to_string(i) + ".ind", IndexKind::kUser, {}, false});
  EXPECT_EQ(slots.LastUsed(), 15);
  EXPECT_EQ(slots.FirstFree(), -1);
  EXPECT_EQ(ErrorOf([&] { slots.Add({"Voll.ind", IndexKind::kUser, {}, false}); }), 67);
  EXPECT_EQ(IndexSlots(4).capacity(), 51);
}

TEST(IndexSlotsTest, PreparingAnIndexChecksInOrder) {
  ColumnDefs columns(4);
  columns.Add(Column("Name", ColumnType::kString, 40));
  columns.Add(Column("Datum", ColumnType::kDate));
  IndexSlots some(4);
  some.Add({"Name", IndexKind::kUser, {}, false});
  IndexSlots full(4);
  for (int i = 0; i < full.capacity(); ++i)
    full.Add({"U" + std::to_string(i), IndexKind::kUser, {}, false});
  IndexSlots full_with_temporary(4);
  full_with_temporary.Add({"tmp001", IndexKind::kTemporary, {}, false});
  for (int i = 1; i < full_with_temporary.capacity(); ++i)
    full_with_temporary.Add({"U" + std::to_string(i), IndexKind::kUser, {}, false});

  // 300 parts exceed the level 4 limit of 256 key parts.
  std::string parts_300;
  for (int i = 0; i < 300; ++i) parts_300 += i == 0 ? "Datum" : ",Datum";
  struct Case {
    const char* what;
    IndexRequest request;
    const IndexSlots* slots;
    std::uint16_t access;
    int error;
  };
  // Too many parts (61) is found before the missing right (149), a temporary name needs no right,
  // a bad name (176) wins over a bad key (98), and an open index with the same name ignoring case
  // raises 23. A full table whose slots include a temporary still succeeds.
  const Case cases[] = {
      {"good", {"Datum", "-Datum, Name"}, &some, kAccessCreateIndex, 0},
      {"too many parts before access", {"Datum", parts_300}, &some, 0, 61},
      {"no right", {"Datum", "Datum"}, &some, 0, 149},
      {"temporary needs no right", {"tmp002", "Datum"}, &some, 0, 0},
      {"no slot free", {"Datum", "Datum"}, &full, kAccessCreateIndex, 67},
      {"a temporary can make room",
       {"Datum", "Datum"},
       &full_with_temporary,
       kAccessCreateIndex,
       0},
      {"reserved name", {"sysDatum", "Datum"}, &some, kAccessCreateIndex, 176},
      {"name before key", {"tmpIdx", "Vorname"}, &some, kAccessCreateIndex, 176},
      {"bad key", {"Datum", "Vorname"}, &some, kAccessCreateIndex, 98},
      {"already open", {"NAME", "Datum"}, &some, kAccessCreateIndex, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf([&] { PrepareIndexFromText(c.request, columns, *c.slots, c.access); }),
              c.error);
  }
  // The third request field asks for a unique index; drop_temporaries_first tells the caller to
  // free the temporary slots before adding.
  const PreparedIndex room = PrepareIndexFromText({"Datum", "Datum", true}, columns,
                                                  full_with_temporary, kAccessCreateIndex);
  EXPECT_TRUE(room.drop_temporaries_first);
  EXPECT_TRUE(room.definition.unique);
  EXPECT_EQ(room.definition.kind, IndexKind::kUser);
  ASSERT_EQ(room.definition.key.parts.size(), 1u);
  EXPECT_EQ(room.definition.key.parts[0].column, 2);

  ColumnDefs level3(3);
  level3.Add(Column("Name", ColumnType::kString, 40));
  // At level 3 the prepared name gets ".ind".
  const PreparedIndex named =
      PrepareIndexFromText({"Name", "Name"}, level3, IndexSlots(3), kAccessCreateIndex);
  EXPECT_EQ(named.definition.name, "Name.ind");
}

// --- Integrity definitions and files ---

TEST(IntegrityTest, ColumnListsKeepTheirDollar) {
  // Items are trimmed, empty items are dropped, and '$' is added once; ColumnListText removes it
  // again and joins with bare commas.
  const std::vector<std::string> kept = KeepColumnList(" Name, $Datum ,,Ort");
  EXPECT_EQ(kept, (std::vector<std::string>{"$Name", "$Datum", "$Ort"}));
  EXPECT_EQ(ColumnListText(kept), "Name,Datum,Ort");
  EXPECT_TRUE(KeepColumnList("").empty());
}

TEST(TableFilesTest, FileNames) {
  // The directory is stripped for both '/' and '\\' separators, and the ".dat" extension is
  // stripped in any letter case. Other extensions stay.
  EXPECT_EQ(TableNameFromFileName("/daten/Kunden.DAT"), "Kunden");
  EXPECT_EQ(TableNameFromFileName("C:\\daten\\Kunden.dat"), "Kunden");
  EXPECT_EQ(TableNameFromFileName("Kunden.rel"), "Kunden.rel");
  EXPECT_EQ(DataFileName("Kunden"), "Kunden.dat");
  EXPECT_EQ(DataFileName("Kunden", true), "Kunden.rel");
  EXPECT_EQ(LinkedTableFileName("Kundendaten", ColumnType::kLink, 1), "Kundendaten.dat");
  // At level 1 a relation table file uses the name cut to 8 characters.
  EXPECT_EQ(LinkedTableFileName("Kundendaten", ColumnType::kRelation, 1), "Kundenda.rel");
  EXPECT_EQ(LinkedTableFileName("Kundendaten", ColumnType::kRelation, 2), "Kundendaten.rel");
}

TEST(TableFilesTest, FileSetOfATable) {
  ColumnDefs columns(4);
  columns.Add(Column("Notiz", ColumnType::kMemo));
  columns.Add(Column("Bild", ColumnType::kBlob));
  columns.Add(Column("Artikel", ColumnType::kRelation, 0, 0, {}, "Artikel"));
  const std::vector<std::string> indexes = {"sys_Inr", "Name"};
  const std::vector<std::string> full_text = {"Volltext"};
  const std::vector<TableFile> files = TableFileSet("Kunden", columns, indexes, full_text);
  std::vector<std::string> names;
  for (const TableFile& file : files) names.push_back(file.name);
  // Order: data, memo, blob, indexes, full-text indexes, then relation tables named by the
  // Relation column's type text.
  EXPECT_EQ(names, (std::vector<std::string>{"Kunden.dat", "Kunden.mmo", "Kunden.blb",
                                             "Kunden!sys_Inr.ind", "Kunden!Name.ind",
                                             "Kunden!Volltext.ift", "Artikel.rel"}));
  EXPECT_EQ(files.front().kind, TableFileKind::kData);
  EXPECT_EQ(files.back().kind, TableFileKind::kRelationTable);

  ColumnDefs level3(3);
  const std::vector<std::string> old_indexes = {"Kunden.inr", "Name"};
  // With no Memo or Blob columns only the data file and indexes remain; a name with an extension
  // is kept, and a plain name gets ".ind".
  const std::vector<TableFile> old = TableFileSet("Kunden", level3, old_indexes);
  ASSERT_EQ(old.size(), 3u);
  EXPECT_EQ(old[1].name, "Kunden.inr");
  EXPECT_EQ(old[2].name, "Name.ind");
}

// --- Relations ---

// A relation with two columns and one user index, holding no records.
class EmptyRelation : public Relation {
 public:
  EmptyRelation() : Relation("Kunden", MakeColumns()) {
    mutable_indexes().Add({"sys_Inr", IndexKind::kRecordId, {{{1, false, 4}}, {}}, true});
    mutable_indexes().Add({"Name", IndexKind::kUser, {{{2, false, 41}}, {}}, false});
  }
  void Open() override {}
  void Close() override {}
  std::int32_t RecordCount() const override { return 0; }
  void ReadRecord(std::int32_t, std::span<std::uint8_t>) override { ThrowEngineError(19); }
  std::int32_t AddRecord(std::span<std::uint8_t>) override { return 1; }
  void ChangeRecord(std::int32_t, std::span<std::uint8_t>, std::span<const std::uint8_t>) override {
  }
  void DeleteRecord(std::int32_t, std::span<const std::uint8_t>) override {}
  std::vector<std::uint8_t> BuildKey(int, std::span<const std::uint8_t>) override { return {}; }
  void Lock(bool) override {}
  void Unlock(bool) override {}

 private:
  // Static because it runs while the Relation base is still being built.
  static ColumnDefs MakeColumns() {
    ColumnDefs columns(4);
    columns.Add(db::Column("Id", ColumnType::kRecordId));
    columns.Add(db::Column("Name", ColumnType::kString, 40));
    return columns;
  }
};

TEST(RelationTest, AnswersLookupsFromItsDefinitions) {
  EmptyRelation relation;
  // The level comes from the column definitions, and a relation_number of 0 is the default.
  EXPECT_EQ(relation.name(), "Kunden");
  EXPECT_EQ(relation.level(), 4);
  EXPECT_EQ(relation.ColumnCount(), 2);
  EXPECT_EQ(relation.ColumnNumber("name"), 2);
  EXPECT_EQ(relation.record_id_column(), 1);
  EXPECT_EQ(relation.FirstIndexSlot(), 0);
  EXPECT_EQ(relation.LastIndexSlot(), 1);
  EXPECT_EQ(relation.IndexNumber("NAME"), 1);
  EXPECT_EQ(relation.IndexNumber("Datum"), -6);
  EXPECT_EQ(KeyDescriptionText(relation.Index(1)->key, relation.columns()), "$Name");
  EXPECT_EQ(relation.relation_number(), 0);
}

// --- Column description records ---

TEST(FieldSpecTest, DescribesColumns) {
  ColumnDefs columns(4);
  columns.Add(Column("Kennung", ColumnType::kChar, 0, kColumnAcceptsNull));
  columns.Add(Column("Id", ColumnType::kRecordId, 5, 0, {}, "$Kennung"));
  columns.Add(Column("Farbe", ColumnType::kEnum, 0, 0, {}, "rot,blau"));
  columns.Add(Column("Preis", ColumnType::kFloat, 2, kColumnAcceptsNull, "0"));
  columns.Add(Column("Kunde", ColumnType::kLink, 0, 0, {}, "Kunden"));
  columns.Add(Column("Zeit", ColumnType::kTime, 0));

  const FieldSpec kennung = DescribeColumn(*columns.column(1), 1);
  EXPECT_EQ(kennung.number, 1);
  EXPECT_EQ(FieldSpecText(kennung.name), "Kennung");
  // A Char is reported as type 1; its offset is 0 and its width is 2 with the null byte.
  EXPECT_EQ(kennung.type, 1);  // Char is reported as a String of size 1
  EXPECT_EQ(kennung.size, 1);
  EXPECT_EQ(kennung.flags, kColumnAcceptsNull | kColumnNullIndicator);
  EXPECT_EQ(kennung.offset, 0);
  EXPECT_EQ(kennung.width, 2);

  const FieldSpec id = DescribeColumn(*columns.column(2), 2);
  EXPECT_EQ(id.type, 9);
  // The RecordId is reported with size 1 and the indication as its type text.
  EXPECT_EQ(id.size, 1);
  EXPECT_EQ(FieldSpecText(id.type_text), "$Kennung");
  EXPECT_EQ(id.offset, 2);

  const FieldSpec farbe = DescribeColumn(*columns.column(3), 3);
  EXPECT_EQ(FieldSpecText(farbe.type_text), "rot,blau");
  // The Enum's size is its number of values.
  EXPECT_EQ(farbe.size, 2);

  const FieldSpec preis = DescribeColumn(*columns.column(4), 4);
  EXPECT_EQ(preis.size, 2);
  EXPECT_EQ(FieldSpecText(preis.expression), "0");
  // A Float is 8 bytes plus its null byte, which makes 9.
  EXPECT_EQ(preis.width, 9);

  EXPECT_EQ(FieldSpecText(DescribeColumn(*columns.column(5), 5).type_text), "Kunden");
  // A Time column created with size 0 at level 4 reports its default precision of 3.
  EXPECT_EQ(DescribeColumn(*columns.column(6), 6).size, 3);

  // A table defined from the records gets the same columns.
  ColumnDefs copy(4);
  // The copy is checked from column 2 on, because column 1, a Char, comes back as a String.
  for (int i = 1; i <= columns.count(); ++i)
    copy.Add(NewColumnFromFieldSpec(DescribeColumn(*columns.column(i), i)));
  for (int i = 2; i <= columns.count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copy.column(i)->type(), columns.column(i)->type());
    EXPECT_EQ(copy.column(i)->width(), columns.column(i)->width());
    EXPECT_EQ(copy.column(i)->flags(), columns.column(i)->flags());
    EXPECT_EQ(copy.column(i)->TypeText(), columns.column(i)->TypeText());
  }
}

TEST(FieldSpecTest, TextsAreCutToTheirFields) {
  FieldSpec record;
  SetFieldSpecText(record.name, std::string(50, 'n'));
  // The name field holds 40 characters, so a 50-character name is cut to 40.
  EXPECT_EQ(FieldSpecText(record.name), std::string(40, 'n'));
  SetFieldSpecText(record.type_text, "kurz");
  EXPECT_EQ(FieldSpecText(record.type_text), "kurz");
}

}  // namespace
}  // namespace db
