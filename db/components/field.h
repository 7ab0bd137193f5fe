// The field model of the datasets: one FieldDef per column of a dataset's cursor (made from
// the engine's column description), the values a caller hands to Locate, and Field, a small
// view on one column of a dataset's current row.
//
// Values as the application sees them: texts are UTF-8 (the engine's 8-bit texts are
// Windows-1252 and converted both ways); blob values are their bytes; dates, times and
// date-times are platform::DateTime (a time alone is the fraction of a day); NULL reads as
// the empty text, 0, false or the zero DateTime.
//
// Thread safety: a Field is a view of its dataset and used on the dataset's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/date_time.h"

namespace db::components {

class DataSet;

// The engine type of a column, as the datasets present it.
enum class DataType : std::uint8_t {
  kUnknown,
  kString,
  kInteger,
  kSmallInt,
  kFloat,
  kByte,
  kBoolean,
  kDate,
  kMemo,
  kEnum,
  kAutoInc,
  kLink,
  kBlob,
  kTime,
  kRelation,
  kDateTime,
  kWideString,
  kWideMemo,
  kLargeInt,
  kGuid,
};

// The kind of value a field presents to the application.
enum class FieldKind : std::uint8_t {
  kText,
  kWideText,
  kSmallInt,  // 16-bit integer
  kInteger,   // 32-bit integer
  kLargeInt,  // 64-bit integer
  kAutoInc,
  kFloat,
  kBoolean,
  kDate,
  kTime,
  kDateTime,
  kMemo,
  kBlob,
  kGuid,
};

struct FieldDef {
  std::string name;
  std::int32_t size = 0;
  std::int32_t precision = 0;
  bool required = false;
  DataType data_type = DataType::kUnknown;
  FieldKind kind = FieldKind::kText;
  std::string calc_expression;
  // Enum value list, AutoInc display expression, Link or Relation target table.
  std::string specification;

  // Where the engine keeps the value: column number (1-based) and the slot in the record
  // buffer (offset, width with the null-indicator byte, whether that byte exists).
  std::int16_t column = 0;
  std::int16_t type_code = 0;
  std::int32_t offset = 0;
  std::int32_t width = 0;
  bool null_indicator = false;
};

// A value handed to Locate: NULL, text (UTF-8), integer, float, boolean or date-time.
using FieldValue =
    std::variant<std::monostate, std::string, std::int64_t, double, bool, platform::DateTime>;

// One column of a dataset's current row. Reading works while the dataset is open; setting
// needs the dataset in edit or insert state ("Dataset not in edit or insert mode"). A text
// that does not fit the field's kind raises DatabaseError.
class Field {
 public:
  Field(DataSet& data_set, std::size_t index) : data_set_(&data_set), index_(index) {}

  const FieldDef& Def() const;
  const std::string& Name() const { return Def().name; }
  DataType GetDataType() const { return Def().data_type; }
  FieldKind Kind() const { return Def().kind; }
  std::int32_t Size() const { return Def().size; }
  bool Required() const { return Def().required; }
  std::size_t Index() const { return index_; }

  bool IsNull() const;
  std::string AsString() const;
  std::int64_t AsInteger() const;
  double AsFloat() const;
  platform::DateTime AsDateTime() const;
  bool AsBoolean() const;

  void SetAsString(std::string_view value);
  void SetAsInteger(std::int64_t value);
  void SetAsFloat(double value);
  void SetAsDateTime(platform::DateTime value);
  void SetAsBoolean(bool value);
  void Clear();

 private:
  DataSet* data_set_;
  std::size_t index_;
};

}  // namespace db::components
