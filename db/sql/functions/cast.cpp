/*
 * Checks and carries out SQL CAST. CheckCast rejects a target type that cannot be cast to, or a
 * source kind that cannot convert to the target's kind. CastValue converts one value at run time:
 * strings are parsed as literals, Boolean targets become 0 or 1, and other values convert by kind.
 * Integer results are then range-checked, and text results are cut to the target length.
 */
#include <limits>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/functions/sql_functions.h"

namespace db::sql {
namespace {

std::string TypeName(std::optional<ColumnType> type) {
  return ColumnTypeName(type ? static_cast<int>(*type) : kNullTypeCode);
}

// The long types, auto-increment and relation are refused as targets, and every other SQL type is
// allowed.
bool IsCastTarget(SqlType type) {
  switch (type) {
    case SqlType::kAutoInc:
    case SqlType::kLongVarChar:
    case SqlType::kLongVarBinary:
    case SqlType::kLongVarWChar:
    case SqlType::kRelation:
      return false;
    default:
      return true;
  }
}

bool IsText(SqlType type) {
  return type == SqlType::kChar || type == SqlType::kVarChar || type == SqlType::kWChar ||
         type == SqlType::kVarWChar;
}

bool IsNonZero(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kInteger:
      return value.integer() != 0;
    case ValueKind::kReal:
      return value.real() != 0;
    case ValueKind::kTime:
      return value.time_ticks() != 0;
    case ValueKind::kDate:
      return value.day_number() != 0;
    default:
      // Every other kind is read as a date-time, which is nonzero when it differs from a default
      // TimeStamp.
      return value.date_time() != TimeStamp{};
  }
}

// The range of the narrow integer types; 43 outside.
Value CheckedInteger(const Value& value, ColumnType type) {
  // Integer types not listed below keep the full 64-bit range and never fail. BYTE allows 0 to
  // 255, so CAST(300 AS BYTE) throws.
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::int64_t high = std::numeric_limits<std::int64_t>::max();
  if (type == ColumnType::kSmallInt) {
    low = std::numeric_limits<std::int16_t>::min();
    high = std::numeric_limits<std::int16_t>::max();
  } else if (type == ColumnType::kByte) {
    low = 0;
    high = 255;
  } else if (type == ColumnType::kLongInt || type == ColumnType::kLink) {
    low = std::numeric_limits<std::int32_t>::min();
    high = std::numeric_limits<std::int32_t>::max();
  } else if (type == ColumnType::kEnum) {
    low = 0;
    high = kMaxEnumValues;
  }
  if (value.integer() < low || value.integer() > high) ThrowEngineError(kErrOutOfRange);
  return value;
}

}  // namespace

void CheckCast(std::optional<ColumnType> argument_type, const DataType& target) {
  const ColumnType target_type = ColumnTypeOf(target.type);
  if (!IsCastTarget(target.type))
    ThrowEngineError(kErrTypeMismatch, TypeName(argument_type) + "->" + TypeName(target_type));
  // Without an argument type, only the target is checked.
  if (!argument_type) return;
  const std::optional<ValueKind> from = ValueKindOfType(*argument_type);
  const std::optional<ValueKind> to = ValueKindOfType(target_type);
  if (!from)
    ThrowEngineError(kErrTypeMismatch, TypeName(argument_type) + "->" + TypeName(target_type));
  // A target with no value kind skips this test, and CastValue then returns NULL for it.
  if (to && !CanConvertKind(*from, *to)) ThrowKindMismatch(*from, *to);
}

ColumnType CastResultType(const DataType& target) { return ColumnTypeOf(target.type); }

Value CastValue(const Value& value, const DataType& target) {
  if (value.is_null()) return value;
  const ColumnType type = ColumnTypeOf(target.type);
  const std::optional<ValueKind> kind = ValueKindOfType(type);
  if (!kind) return Value();
  Value result;
  // GUID is held as a string but still goes through literal parsing. Spaces are trimmed first, so
  // ' 42 ' cast to an integer type gives 42.
  if (value.kind() == ValueKind::kString &&
      (*kind != ValueKind::kString || type == ColumnType::kGuid))
    result = ConvertLiteral(TrimText(value.string(), u" ", true, true), type, {});
  else if (type == ColumnType::kBoolean)
    result = Value::Integer(IsNonZero(value) ? 1 : 0);
  else
    result = ConvertToKind(value, *kind);
  // Integer results return here after the range check and are never truncated.
  if (result.kind() == ValueKind::kInteger) return CheckedInteger(result, type);
  // A length of 0 means no limit. Otherwise 'abcdef' cast to CHAR(3) gives 'abc'.
  if (IsText(target.type) && target.length > 0 &&
      result.string().size() > static_cast<std::size_t>(target.length))
    return Value::String(result.string().substr(0, static_cast<std::size_t>(target.length)));
  return result;
}

}  // namespace db::sql
