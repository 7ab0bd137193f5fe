// Column definitions: how each column of a relation is typed, sized and flagged, where its
// value lies in a record (SlotFormat), and the numbered column list of one relation
// (ColumnDefs), built column by column from NewColumn requests.
//
// Expression texts (defaults and computed columns, AutoInc indications) are kept and
// validated as texts here; compiling and evaluating them is the expression layer's work.
//
// Thread safety: definitions are built by one thread and are read-only once the relation
// that owns them is open.
//
// Invariants of a ColumnDef:
//  1. kColumnNullIndicator is set exactly when kColumnAcceptsNull is set and the type takes a
//     null-indicator byte at the definition's level; kColumnAcceptsNull is set only on types
//     that can be NULL at that level.
//  2. width() is the data width of the type at its size and level, plus one exactly when
//     kColumnNullIndicator is set.
// Invariants of a ColumnDefs list (checked by CheckInvariants in debug builds):
//  3. Column offsets are the running sum of the widths in column order; record_size() is the
//     sum of all widths and never exceeds kMaxRecordSize.
//  4. No two names are equal under the built-in comparison without options.
//  5. At most one RecordId column, at most kMaxIndexedLinks Link columns without
//     kColumnNoLinkIndex, at most kMaxColumns columns.
//  6. A failed Add leaves the list unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/column_types.h"

namespace db {

class Collation;

// ---------------------------------------------------------------------------------------
// Column definitions

// How one column's value lies in a record slot; what the value codecs of values.h need.
struct SlotFormat {
  ColumnType type = ColumnType::kChar;
  int data_width = 0;
  bool null_indicator = false;
  int level = kMaxTableLevel;
  int time_precision = 0;  // Time columns: 1 to 4

  int width() const { return data_width + (null_indicator ? 1 : 0); }
};

class ColumnDef {
 public:
  // flags are normalized (NormalizeColumnFlags); data_width is the width without the
  // null-indicator byte.
  ColumnDef(std::string name, ColumnType type, int data_width, std::uint32_t flags, int level);
  virtual ~ColumnDef() = default;
  ColumnDef(const ColumnDef&) = delete;
  ColumnDef& operator=(const ColumnDef&) = delete;

  const std::string& name() const { return name_; }
  ColumnType type() const { return type_; }
  int level() const { return level_; }
  std::uint32_t flags() const { return flags_; }
  int data_width() const { return data_width_; }
  int width() const { return data_width_ + (has_null_indicator() ? 1 : 0); }
  int offset() const { return offset_; }
  bool has_null_indicator() const { return (flags_ & kColumnNullIndicator) != 0; }
  bool accepts_null() const { return (flags_ & kColumnAcceptsNull) != 0; }
  // The text of a default value or computed column, or of a range ("minimum;maximum").
  const std::string& expression() const { return expression_; }

  virtual SlotFormat slot_format() const;
  // The size field of the column description record: string length, Float and Time
  // precision, 1 for RecordId, the number of values for Enum; 0 otherwise.
  virtual int SizeParameter() const { return 0; }
  // The type text of the column description record: the Enum value list, the RecordId
  // indication, the target table of a Link or Relation column; empty otherwise.
  virtual std::string TypeText() const { return {}; }
  // Takes the type text; raises 117 for an Enum list that is too long, 58 for a bad target.
  virtual void ApplyTypeText(std::string_view text);

 private:
  friend class ColumnDefs;

  std::string name_;
  ColumnType type_;
  int level_;
  std::uint32_t flags_;
  int data_width_;
  int offset_ = 0;
  std::string expression_;
};

// Char, String and WideString.
class StringColumnDef : public ColumnDef {
 public:
  using ColumnDef::ColumnDef;
  int length() const { return TextLengthFromDataWidth(type(), data_width()); }
  int SizeParameter() const override { return length(); }
};

// Float.
class NumberColumnDef : public ColumnDef {
 public:
  NumberColumnDef(std::string name, std::uint32_t flags, int level, int precision);
  static constexpr int kDisplayWidth = 12;
  int precision() const { return precision_; }
  int SizeParameter() const override { return precision_; }

 private:
  int precision_;  // 0 to 15 digits
};

class TimeColumnDef : public ColumnDef {
 public:
  // A precision of 0 becomes 3 at levels 4 and 5 and 2 below; other values outside 1 to 4
  // become 2.
  TimeColumnDef(std::string name, std::uint32_t flags, int level, int precision);
  static int EffectivePrecision(int precision, int level);
  int precision() const { return precision_; }
  SlotFormat slot_format() const override;
  int SizeParameter() const override { return precision_; }

 private:
  int precision_;
};

class EnumColumnDef : public ColumnDef {
 public:
  using ColumnDef::ColumnDef;
  const std::vector<std::string>& values() const { return values_; }
  // A one-character text whose code is 1 to 15 is the ordinal itself; otherwise the 1-based
  // position of the exactly equal value name; 0 when none matches.
  int OrdinalOf(std::string_view text) const;
  // The name of ordinal 1 to n, empty for anything else.
  std::string_view ValueName(int ordinal) const;
  int SizeParameter() const override { return static_cast<int>(values_.size()); }
  std::string TypeText() const override;
  // A comma-separated list; blanks around each name are dropped.
  void ApplyTypeText(std::string_view text) override;

 private:
  std::vector<std::string> values_;
};

class RecordIdColumnDef : public ColumnDef {
 public:
  // A negative start value means 1 and a table without indication.
  RecordIdColumnDef(std::string name, std::uint32_t flags, int level, int start_value);
  int start_value() const { return start_value_; }
  bool has_indication() const { return has_indication_; }
  // A key description text naming the columns that represent a record shown through a Link.
  const std::string& indication() const { return indication_; }
  int SizeParameter() const override { return 1; }
  std::string TypeText() const override { return indication_; }
  void ApplyTypeText(std::string_view text) override;

 private:
  int start_value_;
  bool has_indication_;
  std::string indication_;
};

// Link and Relation.
class LinkColumnDef : public ColumnDef {
 public:
  using ColumnDef::ColumnDef;
  // The target table's name, without ".dat".
  const std::string& target() const { return target_; }
  std::string TypeText() const override { return target_; }
  void ApplyTypeText(std::string_view text) override;

 private:
  std::string target_;
};

// The definition class for a type code. size is the string length for String and WideString
// (0 or less: 80; Char is always 1), the precision for Float and Time and the start value for
// RecordId. Codes 14, 15 and codes outside 0 to 21 create nothing.
std::unique_ptr<ColumnDef> CreateColumnDef(int type_code, std::string name, int size,
                                           std::uint32_t flags, int level);

// A column to add to a table being defined.
struct NewColumn {
  std::string name;
  int type_code = 0;
  int size = 0;
  std::uint32_t flags = 0;
  // Default or computed expression; with kColumnRange the range "minimum;maximum".
  std::string expression;
  // Enum value list, RecordId indication, or Link and Relation target.
  std::string type_text;
};

struct RangeConstraint {
  int column = 0;  // 1-based
  double minimum = 0;
  double maximum = 0;
};

// The columns of one relation, numbered from 1.
class ColumnDefs {
 public:
  explicit ColumnDefs(int level);
  ColumnDefs(ColumnDefs&&) noexcept = default;
  ColumnDefs& operator=(ColumnDefs&&) noexcept = default;

  int level() const { return level_; }
  int count() const { return static_cast<int>(columns_.size()); }
  // Column 1 to count(); nullptr outside.
  const ColumnDef* column(int number) const;
  int record_size() const { return record_size_; }
  int record_id_column() const { return record_id_column_; }  // 0 when none
  int indexed_link_count() const { return indexed_links_; }
  const std::vector<RangeConstraint>& ranges() const { return ranges_; }
  bool has_memo() const;  // a Memo column: the table needs a memo file
  bool has_blob() const;  // a Blob or WideMemo column: the table needs a blob file

  // Adds a column to a table being defined, checking in this order: more than 999 columns
  // (59); type code outside 0 to 21, or 14 and 15 (144); a text longer than the level
  // allows, a type newer than the level, a tenth indexed Link (117, 117, 73); a default
  // expression below level 4 or any expression on Memo, Blob, Relation and WideMemo (117);
  // the name (173) and a duplicate name (71); a record larger than 32,767 bytes (59); more
  // than 15 Enum values (117); a second RecordId column (76); a range that is not two
  // numbers separated by ";" (70). Returns the new column's number.
  int Add(const NewColumn& column);

  // The number of the column with that name, 0 when none: exact comparison when exact is
  // set, otherwise the collation's comparison without options (the built-in one when
  // collation is nullptr).
  int ColumnNumber(std::string_view name, bool exact = false,
                   const Collation* collation = nullptr) const;

  void CheckInvariants() const;

 private:
  int level_;
  std::vector<std::unique_ptr<ColumnDef>> columns_;
  int record_size_ = 0;
  int record_id_column_ = 0;
  int indexed_links_ = 0;
  std::vector<RangeConstraint> ranges_;
};

}  // namespace db
