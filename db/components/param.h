// Param: one named parameter (":name") of a query, with its type and value, and the text
// form in which the value is handed to the engine.
//
// Thread safety: plain values, used on the query's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/date_time.h"

namespace db::components {

enum class ParamType : std::uint8_t {
  kUnknown,
  kString,
  kInteger,
  kLargeInt,
  kFloat,
  kBoolean,
  kDate,
  kTime,
  kDateTime,
  kMemo,
  kBlob,
};

class Param {
 public:
  explicit Param(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  ParamType Type() const { return type_; }
  // A type set before the value is declared to the engine with the statement.
  void SetType(ParamType type) { type_ = type; }
  bool IsNull() const { return null_; }

  void SetAsString(std::string value);
  void SetAsInteger(std::int64_t value);
  void SetAsLargeInt(std::int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDate(platform::DateTime value);
  void SetAsTime(platform::DateTime value);
  void SetAsDateTime(platform::DateTime value);
  void SetAsMemo(std::string value);
  void SetAsBlob(std::string bytes);
  // NULL, keeping the type.
  void Clear();

  // The value as the engine takes it: integers in decimal, floats with 15 significant
  // digits, date-times "d.m.yyyy_hh:nn:ss.zzz", whole dates "dd.mm.yyyy", times
  // "hh:nn:ss.zzzz", booleans "true"/"false", texts as UTF-16, blobs byte for byte;
  // nullopt for NULL. A value of unknown type raises "Unknown SQL parameter type.".
  std::optional<std::u16string> EngineText() const;
  // The column type code declared for the parameter; 0 for an untyped one.
  std::int16_t TypeCode() const;

  // The parameter names (":name") of an SQL text in their order of first appearance; texts
  // in quotes, "::" and comments are skipped.
  static std::vector<std::string> NamesInSql(std::string_view sql);

 private:
  using Data =
      std::variant<std::monostate, std::string, std::int64_t, double, bool, platform::DateTime>;

  std::string name_;
  ParamType type_ = ParamType::kUnknown;
  bool null_ = true;
  Data data_;
};

}  // namespace db::components
