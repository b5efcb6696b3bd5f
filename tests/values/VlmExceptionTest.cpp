/*
 * Checks the native error messages against a reference table read from the test data. Each row
 * gives a template index, its text and the codes that use it. Each code must produce that text
 * followed by the native error suffix. Further tests cover unknown codes, unused templates and the
 * prefix a component name adds.
 */
#include "engine/values/VlmException.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vel {
namespace {

struct TableRow {
  int template_index;
  std::string text;
  std::vector<int> codes;
};

// Reads the reference table (template | "text" | codes with ranges) kept in
// tests/data, written independently of the engine's own table.
std::vector<TableRow> ReadReferenceTable() {
  std::istringstream in(test::ReadTextFile(test::DataPath("native_errors.md")));
  // Matches lines of the form | index | "text" | codes |. The quoted text is captured greedily, so
  // it may itself contain quotes.
  std::regex row(R"re(^\| (\d+) \| "(.*)" \| ([^|]*) \|\s*$)re");
  std::vector<TableRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    // Fields are template index, text and an empty code list that the loop below fills.
    TableRow r{std::stoi(m[1]), m[2], {}};
    std::istringstream codes(m[3].str());
    std::string item;
    // Codes are comma-separated, and each is either one number or an inclusive range. " 10-12"
    // gives first 10, last 12 and pushes 10, 11, 12; std::stoi skips the leading space.
    while (std::getline(codes, item, ',')) {
      size_t dash = item.find('-');
      int first = std::stoi(item.substr(0, dash));
      int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
      for (int c = first; c <= last; ++c) r.codes.push_back(c);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// Zero-pads to five digits, so code 33 becomes " - Native error: 00033".
std::string Suffix(int code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " - Native error: %05d", code);
  return buf;
}

TEST(VlmExceptionTest, EveryNativeCodeHasTheTemplateOfTheReferenceTable) {
  std::vector<TableRow> rows = ReadReferenceTable();
  // The reference table has exactly 128 rows.
  ASSERT_EQ(rows.size(), 128u);
  size_t codes = 0;
  for (const TableRow& r : rows) {
    for (int code : r.codes) {
      ++codes;
      // An empty component name yields the message without a "name: " prefix.
      VlmException e(code, "");
      EXPECT_EQ(e.Message(), r.text + Suffix(code)) << "code " << code;
      EXPECT_EQ(e.MessageIndex(), r.template_index) << "code " << code;
      EXPECT_EQ(e.NativeError(), code);
    }
  }
  // 343 codes in the table's rows, plus 1094 which is listed but never raised.
  EXPECT_EQ(codes, 343u);
  // One more than the 343 codes in the rows, because the count also includes 1094.
  EXPECT_EQ(VlmException::NativeCodeCount(), 344u);
}

TEST(VlmExceptionTest, UnknownCodesAndUnusedTemplates) {
  // Code 1094 is in the code count but behaves like codes that are absent, with template index 0
  // and "Unknown error".
  for (int code : {1094, 87, 999, 3000, -5}) {
    VlmException e(code, "");
    EXPECT_EQ(e.MessageIndex(), 0) << code;
    EXPECT_EQ(e.Message().substr(0, 13), "Unknown error");
  }
  EXPECT_EQ(VlmException(-5, "").Message(), "Unknown error - Native error: 000-5");
  // Templates 50 and 120 have no text.
  EXPECT_EQ(VlmException::TemplateText(50), "");
  EXPECT_EQ(VlmException::TemplateText(120), "");
}

TEST(VlmExceptionTest, FormattedTextWithAndWithoutComponent) {
  EXPECT_EQ(VlmException(1009, "", {"FROM", 1, 8}).Message(),
            "Field name expected, but 'FROM' found at line 1, column 8 - Native error: 01009");
  // A non-empty component name is prefixed with ": ".
  EXPECT_EQ(VlmException(1009, "Query1", {"FROM", 1, 8}).Message(),
            "Query1: Field name expected, but 'FROM' found at line 1, column 8 - Native error: "
            "01009");
  EXPECT_EQ(VlmException(2092, "", {"String", "Bytes"}).Message(),
            "Can't convert data type from 'String' to 'Bytes' - Native error: 02092");
  // The first constructor leaves the template as it is.
  EXPECT_EQ(VlmException(33, "").Message(), "Field '%s' not found - Native error: 00033");
}

}  // namespace
}  // namespace vel
