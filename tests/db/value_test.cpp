/*
 * Checks that each Value factory yields its own ValueKind and that a default Value is null.
 * Equality needs the same kind as well as the same payload, so Integer(3) differs from Real(3) and
 * Time(367) from Date(367).
 */
#include "db/value.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(ValueTest, KindsAndEquality) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value::Integer(3).kind(), ValueKind::kInteger);
  EXPECT_EQ(Value::Real(3).kind(), ValueKind::kReal);
  EXPECT_EQ(Value::String(u"x").kind(), ValueKind::kString);
  EXPECT_EQ(Value::Time(1).kind(), ValueKind::kTime);
  EXPECT_EQ(Value::Date(367).kind(), ValueKind::kDate);
  EXPECT_EQ(Value::DateTime({545, 0}).kind(), ValueKind::kDateTime);
  EXPECT_NE(Value::Integer(3), Value::Real(3));
  EXPECT_NE(Value::Time(367), Value::Date(367));
  EXPECT_EQ(Value::String(u"x"), Value::String(u"x"));
  EXPECT_EQ(ValueKindName(ValueKind::kNull), "NULL");
}

}  // namespace
}  // namespace db
