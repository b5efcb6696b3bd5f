/*
 * Checks that Format fills printf-style specifiers from a braced list of values, with width, zero
 * and left padding, escaped percent, decimals and upper-case hex. A missing value yields nothing,
 * a value of another type is converted, and an unknown or trailing specifier is copied as written.
 */
#include "engine/platform/Format.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(FormatTest, Specifiers) {
  struct Case {
    std::string expected;
    std::string actual;
  };
  const Case cases[] = {
      {"Field 'A' not found", Format("Field '%s' not found", {"A"})},
      {"at line 1, column 8", Format("at line %d, column %d", {1, 8})},
      {" 1009", Format("%5d", {1009})},
      {"-0042", Format("%05d", {-42})},
      {"ab   |", Format("%-5s|", {"ab"})},
      {"100%", Format("%d%%", {100})},
      {"x=", Format("x=%d", {})},
      {"7 and 8", Format("%s and %d", {7, "8"})},
      {"2.50", Format("%.2f", {2.5})},
      {"FF", Format("%x", {255})},
      {"%q", Format("%q", {1})},
      {"tail %", Format("tail %", {1})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
}  // namespace vel
