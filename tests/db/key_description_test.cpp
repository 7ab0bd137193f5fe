// Key description texts are stored (the RecordId indication, the keys a restructure hands
// to the new table), so every text the writer makes must read back as the same key.
#include "db/key_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/column_types.h"
#include "db/relation.h"
#include "tests/support/error_of.h"

namespace db {
namespace {

NewColumn Column(std::string name, ColumnType type, int size = 0,
                 std::uint32_t flags = kColumnAcceptsNull) {
  return NewColumn{std::move(name), static_cast<int>(type), size, flags, {}, {}};
}

// The part kinds the key texts have to carry: texts with and without a null byte, of one-
// and two-byte length, as a whole or as a prefix; integers, times and one-byte columns, each
// ascending and descending; and at level 5 names holding the list's own separators.
ColumnDefs KeyColumns(int level) {
  ColumnDefs columns(level);
  columns.Add(Column("uid", ColumnType::kWideString, 250));
  columns.Add(Column("accountid", ColumnType::kLongInt));
  columns.Add(Column("Datum", ColumnType::kTimeStamp));
  columns.Add(Column("Name", ColumnType::kString, 40));
  columns.Add(Column("Lang", ColumnType::kString, level >= 4 ? 300 : 255, 0));
  columns.Add(Column("Kennung", ColumnType::kChar, 1));
  columns.Add(Column("Menge", ColumnType::kSmallInt));
  columns.Add(Column("Tag", ColumnType::kDate));
  if (level == 5) {
    columns.Add(Column("Preis: netto", ColumnType::kLongInt));
    columns.Add(Column("Ort, Land", ColumnType::kWideString, 20));
    columns.Add(Column("-Rest", ColumnType::kSmallInt));
  }
  return columns;
}

// Every part of the columns, whole and, for the texts, as a prefix, in both directions; and
// one key of all the columns short enough for the key limit of level 3.
std::vector<KeyDescription> KeysOver(const ColumnDefs& columns) {
  std::vector<KeyDescription> keys;
  KeyDescription all;
  for (int number = 1; number <= columns.count(); ++number) {
    const ColumnDef& column = *columns.column(number);
    const bool descending = number % 2 == 0;
    KeyDescription whole;
    whole.parts.push_back({number, descending, column.width()});
    keys.push_back(whole);
    if (column.width() < 256) all.parts.push_back({number, !descending, column.width()});
    if (column.type() == ColumnType::kString || column.type() == ColumnType::kWideString) {
      const int null_byte = column.has_null_indicator() ? 1 : 0;
      for (int chars : {1, 10, 255, 256}) {
        if (chars >= TextLengthFromDataWidth(column.type(), column.data_width())) continue;
        KeyDescription prefix;
        prefix.parts.push_back(
            {number, descending, DataWidth(column.type(), chars, column.level()) + null_byte});
        keys.push_back(prefix);
      }
    }
  }
  keys.push_back(all);
  return keys;
}

TEST(KeyDescriptionTextTest, EveryWrittenTextReadsBackAsTheSameKey) {
  const KeyTextOptions option_sets[] = {{},
                                        {.plain_names = true},
                                        {.numbers = true},
                                        {.always_length = true},
                                        {.plain_names = true, .always_length = true},
                                        {.numbers = true, .always_length = true}};
  for (int level : {3, 4, 5}) {
    const ColumnDefs columns = KeyColumns(level);
    for (const KeyDescription& key : KeysOver(columns)) {
      for (const KeyTextOptions& options : option_sets) {
        const std::string text = KeyDescriptionText(key, columns, options);
        SCOPED_TRACE("level " + std::to_string(level) + ": " + text);
        KeyDescription read;
        ASSERT_NO_THROW(read = ParseKeyDescription(text, columns));
        ASSERT_EQ(read.parts.size(), key.parts.size());
        for (std::size_t i = 0; i < key.parts.size(); ++i) {
          EXPECT_EQ(read.parts[i].column, key.parts[i].column);
          EXPECT_EQ(read.parts[i].descending, key.parts[i].descending);
          EXPECT_EQ(read.parts[i].length, key.parts[i].length);
        }
      }
    }
  }
}

TEST(KeyDescriptionTextTest, WholeColumnLengthsAreTheWidthWithTheNullByte) {
  const ColumnDefs columns = KeyColumns(4);
  struct Case {
    const char* text;
    int error;
  };
  const Case cases[] = {
      {"$uid:250, $accountid:5", 0},  // 5 = four bytes and the null byte
      {"$accountid:4", 98},           // a part never leaves out the null byte
      {"$uid:249", 0},                // a prefix of 249 characters
      {"$uid:251", 98},
      {"$Kennung:2", 0},  // Char: the byte length
      {"$Kennung:1", 98},
      {"$Lang:300, $Lang:256, $Lang:255", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf([&] { ParseKeyDescription(c.text, columns); }), c.error);
  }
}

}  // namespace
}  // namespace db
