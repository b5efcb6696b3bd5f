// Fetching from a statement's result: a real table opened with TVelTable
// serves as the result dataset (the query component hands its dataset over
// the same way). Conversions into every C type, row sets and their
// orientations, column-wise and row-wise binding, SQLGetData in pieces,
// SQLSetPos and the statement options that steer fetching.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/DateTime.h"
#include "engine/platform/Field.h"
#include "engine/platform/TextConvert.h"
#include "odbc/ConnectionString.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcEnvironment.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcStatement.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using test::TempDir;

// LongMemo repeats this 36-byte pattern and cuts it to 10240 bytes, which is 284 full copies plus
// 16 bytes. The content at any offset therefore follows from the offset: bytes 10 to 19 are
// "abcdefghij".
constexpr const char* kMemoPattern = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string LongMemo() {
  std::string s;
  while (s.size() < 10240) s += kMemoPattern;
  s.resize(10240);
  return s;
}

// Each byte becomes two lowercase hex digits, high nibble first, so 0xab gives "ab".
std::string Hex(const unsigned char* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Load copies the bytes into a local value instead of casting the pointer, so values inside a byte
// buffer or a padded row structure are read without alignment or aliasing trouble.
template <class T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A C value in a readable form.
std::string Render(SQLSMALLINT c_type, const unsigned char* p, SQLLEN indicator) {
  // SQL_NULL_DATA wins over the buffer contents, which stay whatever the test filled them with.
  if (indicator == SQL_NULL_DATA) return "NULL";
  char buf[64];
  switch (c_type) {
    // CHAR relies on the NUL the driver writes, so a cut value shows only the bytes that fit.
    case SQL_C_CHAR:
      return reinterpret_cast<const char*>(p);
    // WCHAR reads UTF-16 units up to a 0 unit and converts them to UTF-8 behind "w:".
    case SQL_C_WCHAR: {
      std::u16string s;
      for (size_t i = 0; Load<char16_t>(p + 2 * i) != 0; ++i) s += Load<char16_t>(p + 2 * i);
      return "w:" + Utf16ToUtf8(s);
    }
    // BINARY has no terminator, so the indicator passed in is taken as the byte count. Callers
    // pass the length clipped to the buffer.
    case SQL_C_BINARY:
      return "x:" + Hex(p, static_cast<size_t>(indicator));
    case SQL_C_BIT:
    case SQL_C_UTINYINT:
      return std::to_string(Load<uint8_t>(p));
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      return std::to_string(Load<int8_t>(p));
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return std::to_string(Load<int16_t>(p));
    case SQL_C_USHORT:
      return std::to_string(Load<uint16_t>(p));
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return std::to_string(Load<int32_t>(p));
    case SQL_C_ULONG:
      return std::to_string(Load<uint32_t>(p));
    case SQL_C_SBIGINT:
      return std::to_string(Load<int64_t>(p));
    case SQL_C_UBIGINT:
      return std::to_string(Load<uint64_t>(p));
    case SQL_C_FLOAT:
      // to_chars without a precision writes the shortest text that reads back to the same value,
      // so 2.5 shows as "f:2.5" and 70000 as "f:70000".
      return "f:" + std::string(buf, std::to_chars(buf, buf + 64, Load<float>(p)).ptr);
    case SQL_C_DOUBLE:
      return "d:" + std::string(buf, std::to_chars(buf, buf + 64, Load<double>(p)).ptr);
    // Date and time parts are written without zero padding ("2003-5-7"). This is why the
    // expectations differ from the driver's own CHAR text, "2003-05-07".
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      const auto d = Load<DATE_STRUCT>(p);
      return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      const auto t = Load<TIME_STRUCT>(p);
      return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
             std::to_string(t.second);
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      // The fraction is printed as the raw nanosecond count, so 250 ms shows as 250000000.
      const auto t = Load<TIMESTAMP_STRUCT>(p);
      return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) +
             " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
             std::to_string(t.second) + "." + std::to_string(t.fraction);
    }
    // An unlisted C type renders as "?", which no expectation uses, so such a case fails visibly.
    default:
      return "?";
  }
}

class FetchTest : public ::testing::Test {
 protected:
  // Every test works in a fresh database f.vdb in its own temporary directory, reached through one
  // connection.
  void SetUp() override {
    connection_ = std::make_unique<TVelOdbcConnection>(&environment_);
    connection_->ConnectString(TVelConnectionString("DATABASE=" + dir_.File("f.vdb")));
  }
  // Destruction runs statement first, then tables, then connection, then engine. The statement
  // reads from a table, and the tables are open in the connection's session.
  void TearDown() override {
    statement_.reset();
    tables_.clear();
    connection_.reset();
    vlEngineStop();
  }

  // An open table of the connection's database.
  TVelTable& CreateTable(const std::string& name, std::vector<TFieldDef> fields) {
    auto t = std::make_unique<TVelTable>();
    t->SetSessionName(connection_->Session()->SessionName());
    t->SetDatabaseName(connection_->Database()->DatabaseName());
    t->SetTableName(name);
    t->FieldDefs() = std::move(fields);
    t->CreateTable();
    t->Open();
    tables_.push_back(std::move(t));
    return *tables_.back();
  }

  // Every field type: a row of values, a row of NULLs, a row with a long
  // memo and edge values.
  TVelTable& Values() {
    TVelTable& t = CreateTable("Vals", {{"ID", TFieldType::ftAutoInc, 0, false},
                                        {"Name", TFieldType::ftString, 20, false},
                                        {"Wide", TFieldType::ftWideString, 10, false},
                                        {"Small", TFieldType::ftSmallint, 0, false},
                                        {"Int", TFieldType::ftInteger, 0, false},
                                        {"Word", TFieldType::ftWord, 0, false},
                                        {"Big", TFieldType::ftLargeint, 0, false},
                                        {"Flag", TFieldType::ftBoolean, 0, false},
                                        {"Real", TFieldType::ftFloat, 0, false},
                                        {"Day", TFieldType::ftDate, 0, false},
                                        {"Clock", TFieldType::ftTime, 0, false},
                                        {"Stamp", TFieldType::ftDateTime, 0, false},
                                        {"Raw", TFieldType::ftBytes, 4, false},
                                        {"Note", TFieldType::ftMemo, 0, false},
                                        {"Pic", TFieldType::ftBlob, 0, false},
                                        {"Digits", TFieldType::ftString, 10, false}});
    t.Append();
    t.FieldByName("Name")->SetAsString("hello w\xC3\xB6rld");
    static_cast<TWideStringField*>(t.FieldByName("Wide"))->SetAsWideString(u"\u00ff\u20ac");
    t.FieldByName("Small")->SetAsInteger(-300);
    t.FieldByName("Int")->SetAsInteger(70000);
    t.FieldByName("Word")->SetAsInteger(65000);
    t.FieldByName("Big")->SetAsLargeInt(5000000000);
    t.FieldByName("Flag")->SetAsBoolean(true);
    t.FieldByName("Real")->SetAsFloat(2.5);
    t.FieldByName("Day")->SetAsDateTime(EncodeDate(2003, 5, 7));
    t.FieldByName("Clock")->SetAsDateTime(EncodeTime(13, 5, 7, 0));
    t.FieldByName("Stamp")->SetAsDateTime(EncodeDate(2004, 2, 29) + EncodeTime(13, 5, 7, 250));
    t.FieldByName("Raw")->SetAsString(std::string("\x00\x01\xab\xff", 4));
    t.FieldByName("Note")->SetAsString("memo text");
    t.FieldByName("Pic")->SetAsString(std::string("\x01\x02\x03", 3));
    t.FieldByName("Digits")->SetAsString(" 42 ");
    t.Post();
    t.Append();
    t.Post();
    t.Append();
    t.FieldByName("Name")->SetAsString(" ");
    t.FieldByName("Small")->SetAsInteger(100);
    t.FieldByName("Big")->SetAsLargeInt(-1);
    t.FieldByName("Real")->SetAsFloat(1e300);
    t.FieldByName("Note")->SetAsString(LongMemo());
    t.FieldByName("Digits")->SetAsString("4e3");
    t.Post();
    return t;
  }

  // People 1..n: ID, Name "p<ID>", Age ID * 10 (NULL for ID 3).
  TVelTable& People(int n) {
    TVelTable& t = CreateTable("People", {{"ID", TFieldType::ftAutoInc, 0, false},
                                          {"Name", TFieldType::ftString, 7, false},
                                          {"Age", TFieldType::ftInteger, 0, false}});
    for (int i = 1; i <= n; ++i) {
      t.Append();
      t.FieldByName("Name")->SetAsString("p" + std::to_string(i));
      if (i != 3) t.FieldByName("Age")->SetAsInteger(i * 10);
      t.Post();
    }
    id_ = Column(t, "ID");
    name_ = Column(t, "Name");
    age_ = Column(t, "Age");
    return t;
  }

  // A new Open replaces and destroys the previous statement. OpenResult makes the table the
  // statement's result.
  TVelOdbcStatement& Open(TVelTable& table) {
    statement_ = std::make_unique<TVelOdbcStatement>(connection_.get());
    statement_->OpenResult(table);
    return *statement_;
  }

  // The result column of a field (the record identifier field comes last).
  static uint16_t Column(TVelTable& t, const std::string& name) {
    const auto& fields = t.Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i]->FieldName() == name) return static_cast<uint16_t>(i + 1);
    }
    ADD_FAILURE() << name;
    return 0;
  }

  // The states of the statement's diagnostics, "|"-joined; cleared.
  std::string States() {
    std::string out;
    for (const TVelDiagRecord& r : statement_->Diagnostics().Records()) {
      out += (out.empty() ? "" : "|") + r.SqlState;
    }
    statement_->Diagnostics().Clear();
    return out;
  }

  TempDir dir_;
  TVelOdbcEnvironment environment_;
  std::unique_ptr<TVelOdbcConnection> connection_;
  std::vector<std::unique_ptr<TVelTable>> tables_;
  std::unique_ptr<TVelOdbcStatement> statement_;
  // The columns are 0 until People fills them.
  uint16_t id_ = 0, name_ = 0, age_ = 0;  // People's columns
};

// One conversion: the given row of Values fetched into a buffer of the given C type and length.
// The expected rendering, indicator and first posted state are compared.
struct ConvertCase {
  int row;
  const char* column;
  SQLSMALLINT c_type;
  SQLLEN buffer_length;
  const char* value;  // Render of the buffer, or "error STATE"
  SQLLEN indicator;
  const char* states;  // diagnostics posted
};

// The 16 columns are the fields Values defines, and RowCount 3 is its three rows.
TEST_F(FetchTest, BoundColumnsConvertIntoEveryCType) {
  TVelTable& t = Values();
  TVelOdbcStatement& s = Open(t);
  EXPECT_EQ(s.NumResultCols(), 16);
  EXPECT_EQ(s.RowCount(), 3);
  // Traces for some cases follow. Name into a 5-byte CHAR buffer keeps 4 bytes and a NUL, "hell",
  // yet the indicator still gives the full 12 bytes and 01004 is posted. A 7-byte WCHAR buffer
  // holds two UTF-16 units and a 2-byte terminator, "he". Digits " 42 " converts to 42, and "4e3"
  // to 4000. Small -300 does not fit a tinyint, so 22003. Day into TIME is refused with 07006.
  const ConvertCase cases[] = {
      // text: byte lengths, cut with a NUL, wide text in UTF-16 units
      {1, "Name", SQL_C_CHAR, 64, "hello w\xC3\xB6rld", 12, ""},
      {1, "Name", SQL_C_CHAR, 5, "hell", 12, "01004"},
      {1, "Name", SQL_C_WCHAR, 64, "w:hello w\xC3\xB6rld", 22, ""},
      {1, "Name", SQL_C_WCHAR, 7, "w:he", 22, "01004"},
      {1, "Name", SQL_C_BINARY, 64, "x:68656c6c6f2077c3b6726c64", 12, ""},
      {1, "Name", SQL_C_DEFAULT, 64, "hello w\xC3\xB6rld", 12, ""},
      {1, "Name", SQL_C_SLONG, 0, "error 22018", 0, "22018"},
      {3, "Name", SQL_C_CHAR, 64, " ", 1, ""},
      {1, "Wide", SQL_C_CHAR, 64, "\xC3\xBF\xE2\x82\xAC", 5, ""},
      {1, "Wide", SQL_C_WCHAR, 64, "w:\xC3\xBF\xE2\x82\xAC", 4, ""},
      {1, "Wide", SQL_C_DEFAULT, 64, "w:\xC3\xBF\xE2\x82\xAC", 4, ""},
      {1, "Digits", SQL_C_SLONG, 0, "42", 4, ""},
      {3, "Digits", SQL_C_SSHORT, 0, "4000", 2, ""},
      {1, "Digits", SQL_C_DOUBLE, 0, "d:42", 8, ""},
      {1, "Digits", SQL_C_TIMESTAMP, 0, "error 22018", 0, "22018"},
      // integers into every width, range-checked
      {1, "Small", SQL_C_SSHORT, 0, "-300", 2, ""},
      {1, "Small", SQL_C_SHORT, 0, "-300", 2, ""},
      {1, "Small", SQL_C_SLONG, 0, "-300", 4, ""},
      {1, "Small", SQL_C_STINYINT, 0, "error 22003", 0, "22003"},
      {3, "Small", SQL_C_STINYINT, 0, "100", 1, ""},
      {3, "Small", SQL_C_TINYINT, 0, "100", 1, ""},
      {3, "Small", SQL_C_UTINYINT, 0, "100", 1, ""},
      {1, "Small", SQL_C_USHORT, 0, "error 22003", 0, "22003"},
      {1, "Small", SQL_C_CHAR, 64, "-300", 4, ""},
      {1, "Small", SQL_C_DOUBLE, 0, "d:-300", 8, ""},
      {1, "Small", SQL_C_DEFAULT, 0, "-300", 2, ""},
      {1, "Int", SQL_C_SLONG, 0, "70000", 4, ""},
      {1, "Int", SQL_C_LONG, 0, "70000", 4, ""},
      {1, "Int", SQL_C_SSHORT, 0, "error 22003", 0, "22003"},
      {1, "Int", SQL_C_UBIGINT, 0, "70000", 8, ""},
      {1, "Int", SQL_C_FLOAT, 0, "f:70000", 4, ""},
      {1, "Word", SQL_C_USHORT, 0, "65000", 2, ""},
      {1, "Word", SQL_C_SSHORT, 0, "error 22003", 0, "22003"},
      {1, "Word", SQL_C_DEFAULT, 0, "65000", 4, ""},  // described as SQL_INTEGER
      {1, "ID", SQL_C_DEFAULT, 0, "1", 4, ""},
      {1, "ID", SQL_C_ULONG, 0, "1", 4, ""},
      {1, "Big", SQL_C_SBIGINT, 0, "5000000000", 8, ""},
      {1, "Big", SQL_C_UBIGINT, 0, "5000000000", 8, ""},
      {3, "Big", SQL_C_UBIGINT, 0, "error 22003", 0, "22003"},
      {1, "Big", SQL_C_SLONG, 0, "error 22003", 0, "22003"},
      {1, "Big", SQL_C_ULONG, 0, "error 22003", 0, "22003"},
      {3, "Big", SQL_C_SLONG, 0, "-1", 4, ""},
      {1, "Big", SQL_C_CHAR, 64, "5000000000", 10, ""},
      {1, "Big", SQL_C_DEFAULT, 0, "5000000000", 8, ""},
      // bits: one byte; true is 1 in every number type
      {1, "Flag", SQL_C_BIT, 0, "1", 1, ""},
      {1, "Flag", SQL_C_DOUBLE, 0, "d:1", 8, ""},
      {1, "Flag", SQL_C_SLONG, 0, "1", 4, ""},
      {1, "Flag", SQL_C_CHAR, 8, "1", 1, ""},
      {1, "Flag", SQL_C_DEFAULT, 0, "1", 1, ""},
      {1, "Int", SQL_C_BIT, 0, "error 22003", 0, "22003"},
      // floating point
      {1, "Real", SQL_C_DOUBLE, 0, "d:2.5", 8, ""},
      {1, "Real", SQL_C_FLOAT, 0, "f:2.5", 4, ""},
      {1, "Real", SQL_C_SLONG, 0, "2", 4, ""},
      {1, "Real", SQL_C_CHAR, 8, "2.5", 3, ""},
      {1, "Real", SQL_C_BIT, 0, "error 22003", 0, "22003"},
      {3, "Real", SQL_C_FLOAT, 0, "error 22003", 0, "22003"},
      {3, "Real", SQL_C_SBIGINT, 0, "error 22003", 0, "22003"},
      {1, "Real", SQL_C_DEFAULT, 0, "d:2.5", 8, ""},
      // dates and times, the fraction in nanoseconds
      {1, "Day", SQL_C_DATE, 0, "2003-5-7", 6, ""},
      {1, "Day", SQL_C_TYPE_DATE, 0, "2003-5-7", 6, ""},
      {1, "Day", SQL_C_TIMESTAMP, 0, "2003-5-7 0:0:0.0", 16, ""},
      {1, "Day", SQL_C_CHAR, 16, "2003-05-07", 10, ""},
      {1, "Day", SQL_C_TIME, 0, "error 07006", 0, "07006"},
      {1, "Day", SQL_C_SLONG, 0, "error 07006", 0, "07006"},
      {1, "Day", SQL_C_DEFAULT, 0, "2003-5-7", 6, ""},
      {1, "Clock", SQL_C_TIME, 0, "13:5:7", 6, ""},
      {1, "Clock", SQL_C_TYPE_TIME, 0, "13:5:7", 6, ""},
      {1, "Clock", SQL_C_CHAR, 16, "13:05:07", 8, ""},
      {1, "Clock", SQL_C_DATE, 0, "error 07006", 0, "07006"},
      {1, "Stamp", SQL_C_TIMESTAMP, 0, "2004-2-29 13:5:7.250000000", 16, ""},
      {1, "Stamp", SQL_C_TYPE_TIMESTAMP, 0, "2004-2-29 13:5:7.250000000", 16, ""},
      {1, "Stamp", SQL_C_DATE, 0, "2004-2-29", 6, ""},
      {1, "Stamp", SQL_C_TIME, 0, "13:5:7", 6, ""},
      {1, "Stamp", SQL_C_CHAR, 32, "2004-02-29 13:05:07.250", 23, ""},
      {1, "Stamp", SQL_C_DEFAULT, 0, "2004-2-29 13:5:7.250000000", 16, ""},
      // binary: the raw bytes (a Bytes column its slot); hexadecimal as text
      {1, "Raw", SQL_C_BINARY, 64, "x:0001abff", 4, ""},
      {1, "Raw", SQL_C_BINARY, 2, "x:0001", 4, "01004"},
      {1, "Raw", SQL_C_CHAR, 64, "0001ABFF", 8, ""},
      {1, "Raw", SQL_C_DEFAULT, 64, "x:0001abff", 4, ""},
      {1, "Raw", SQL_C_SLONG, 0, "error 07006", 0, "07006"},
      {1, "Pic", SQL_C_BINARY, 64, "x:010203", 3, ""},
      {1, "Pic", SQL_C_CHAR, 64, "010203", 6, ""},
      {1, "Pic", SQL_C_DEFAULT, 64, "x:010203", 3, ""},
      // memo: text through its stream
      {1, "Note", SQL_C_CHAR, 64, "memo text", 9, ""},
      {1, "Note", SQL_C_WCHAR, 64, "w:memo text", 18, ""},
      {1, "Note", SQL_C_BINARY, 4, "x:6d656d6f", 9, "01004"},
      {1, "Note", SQL_C_DEFAULT, 64, "memo text", 9, ""},
      {3, "Note", SQL_C_CHAR, 11, "0123456789", 10240, "01004"},
      // NULL: the indicator says so
      {2, "Name", SQL_C_CHAR, 64, "NULL", SQL_NULL_DATA, ""},
      {2, "Int", SQL_C_SLONG, 0, "NULL", SQL_NULL_DATA, ""},
      {2, "Stamp", SQL_C_TIMESTAMP, 0, "NULL", SQL_NULL_DATA, ""},
      {2, "Pic", SQL_C_BINARY, 64, "NULL", SQL_NULL_DATA, ""},
      {2, "Note", SQL_C_CHAR, 64, "NULL", SQL_NULL_DATA, ""},
  };
  for (const ConvertCase& c : cases) {
    const std::string what = std::to_string(c.row) + " " + c.column + " as " +
                             std::to_string(c.c_type) + "/" + std::to_string(c.buffer_length);
    // The buffer is filled with 0xEE and the counts start at odd values, so any byte, indicator or
    // status the fetch does not write is noticed.
    unsigned char buffer[128];
    std::memset(buffer, 0xEE, sizeof buffer);
    SQLLEN indicator = -77;
    // Binding again replaces the binding of the column before.
    s.UnbindColumns();
    s.BindColumn(Column(t, c.column), {c.c_type, buffer, c.buffer_length, &indicator});
    SQLULEN rows = 99;
    SQLUSMALLINT status = 99;
    // An absolute fetch of one row places c.row whatever earlier cases did to the position.
    const SQLRETURN rc = s.FetchScroll(SQL_FETCH_ABSOLUTE, c.row, 1, &rows, &status);
    EXPECT_EQ(rows, 1u) << what;
    const std::string states = States();
    // Only the first state is compared.
    EXPECT_EQ(states.substr(0, 5), c.states) << what;
    // A failed conversion fails the row, not the call's row count: rows stays 1, the row status is
    // SQL_ROW_ERROR and the call returns SQL_ERROR.
    if (std::string(c.value).starts_with("error ")) {
      EXPECT_EQ(rc, SQL_ERROR) << what;
      EXPECT_EQ(status, SQL_ROW_ERROR) << what;
      EXPECT_EQ("error " + states, c.value) << what;
      continue;
    }
    // A posted state, such as the 01004 for a cut value, turns SQL_SUCCESS into
    // SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(rc, *c.states ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << what;
    EXPECT_EQ(status, SQL_ROW_SUCCESS) << what;
    EXPECT_EQ(indicator, c.indicator) << what;
    // For binary the indicator is the full length, so Render gets it clipped to the buffer. Raw
    // into 2 bytes has indicator 4 and renders 2 bytes, "x:0001".
    const SQLLEN shown = c.c_type == SQL_C_BINARY || (c.c_type == SQL_C_DEFAULT &&
                                                      std::string(c.value).starts_with("x:"))
                             ? std::min(indicator, c.buffer_length)
                             : indicator;
    // For SQL_C_DEFAULT the C type to read back is inferred from the expected value's prefix or
    // from the column, matching the type the driver picks for it: Small gives SSHORT, Big gives
    // SBIGINT, Stamp gives TIMESTAMP.
    const SQLSMALLINT shown_type = c.c_type == SQL_C_DEFAULT
                                       ? (std::string(c.value).starts_with("x:")   ? SQL_C_BINARY
                                          : std::string(c.value).starts_with("w:") ? SQL_C_WCHAR
                                          : std::string(c.value).starts_with("d:") ? SQL_C_DOUBLE
                                          : std::string(c.column) == "Small"       ? SQL_C_SSHORT
                                          : std::string(c.column) == "Word"        ? SQL_C_USHORT
                                          : std::string(c.column) == "ID"          ? SQL_C_ULONG
                                          : std::string(c.column) == "Big"         ? SQL_C_SBIGINT
                                          : std::string(c.column) == "Flag"        ? SQL_C_BIT
                                          : std::string(c.column) == "Day"         ? SQL_C_DATE
                                          : std::string(c.column) == "Stamp"       ? SQL_C_TIMESTAMP
                                                                                   : SQL_C_CHAR)
                                       : c.c_type;
    EXPECT_EQ(Render(shown_type, buffer, shown), c.value) << what;
  }
}

TEST_F(FetchTest, ANullWithoutIndicatorFailsOnlyItsRow) {
  TVelTable& t = Values();
  TVelOdbcStatement& s = Open(t);
  int32_t small[3] = {0, 0, 0};
  // Three int32 slots step by the size of SQL_C_SLONG. There is no indicator, so the NULL Small in
  // row 2 cannot be reported.
  s.BindColumn(Column(t, "Small"), {SQL_C_SLONG, small, 0, nullptr});
  ASSERT_EQ(s.SetOption(SQL_ROWSET_SIZE, 3), true);
  SQLULEN rows = 0;
  SQLUSMALLINT status[3] = {9, 9, 9};
  // Only row 2 fails with 22002. Rows 1 and 3 are still written, and the whole call returns
  // SQL_SUCCESS_WITH_INFO, not SQL_ERROR.
  EXPECT_EQ(s.ExtendedFetch(SQL_FETCH_NEXT, 0, &rows, status), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_ERROR);
  EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
  EXPECT_EQ(small[0], -300);
  EXPECT_EQ(small[2], 100);
  const auto& records = s.Diagnostics().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].SqlState, "22002");
  // The message names the failing row and column.
  EXPECT_NE(records[0].Message.find("Row 2, column 3"), std::string::npos) << records[0].Message;
}

TEST_F(FetchTest, FetchingWithoutBindingsMovesAndGetDataReads) {
  TVelTable& t = People(2);
  TVelOdbcStatement& s = Open(t);
  // A binding without an indicator is a binding like any other.
  char name[8] = "";
  s.BindColumn(name_, {SQL_C_CHAR, name, sizeof name, nullptr});
  EXPECT_EQ(s.Fetch(), SQL_SUCCESS);
  EXPECT_STREQ(name, "p1");
  s.UnbindColumns();
  // With nothing bound, Fetch still moves to person 2 but writes nothing.
  EXPECT_EQ(s.Fetch(), SQL_SUCCESS);
  EXPECT_STREQ(name, "p1");  // nothing bound, nothing written
  int32_t id = 0;
  SQLLEN ind = 0;
  // GetData reads from the current row, person 2, bound or not.
  EXPECT_EQ(s.GetData(id_, {SQL_C_SLONG, &id, 0, &ind}), SQL_SUCCESS);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(s.Fetch(), SQL_NO_DATA_FOUND);
  // After SQL_NO_DATA_FOUND there is no current row, so GetData raises 24000.
  EXPECT_THROW(s.GetData(id_, {SQL_C_SLONG, &id, 0, &ind}), EOdbcError);  // 24000: no row
  // A null buffer unbinds a column; binding it again replaces the binding.
  char other[8] = "";
  s.BindColumn(name_, {SQL_C_CHAR, name, sizeof name, nullptr});
  s.BindColumn(name_, {SQL_C_CHAR, other, sizeof other, nullptr});
  EXPECT_EQ(s.Columns().size(), 1u);
  std::strcpy(name, "-");
  // Null row-count and status pointers are allowed. Only the newer binding, other, receives the
  // value.
  EXPECT_EQ(s.FetchScroll(SQL_FETCH_FIRST, 0, 1, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "-");
  EXPECT_STREQ(other, "p1");
  // Binding a null buffer removes the column's binding altogether.
  s.BindColumn(name_, {SQL_C_CHAR, nullptr, 0, nullptr});
  EXPECT_TRUE(s.Columns().empty());
}

TEST_F(FetchTest, BindingsAreCheckedWhereTheyCanBe) {
  TVelTable& t = People(1);
  TVelOdbcStatement& s = Open(t);
  char buffer[8];
  struct Case {
    uint16_t column;
    SQLSMALLINT c_type;
    SQLLEN length;
    const char* state;
  } cases[] = {
      {0, SQL_C_CHAR, 8, "S1002"},  // no bookmarks
      {4, SQL_C_CHAR, 8, "S1002"},  // beyond the result
      {1, 1234, 8, "S1003"},        // no such C type
      {1, SQL_C_GUID, 8, "S1003"},  // not supported
      {1, SQL_C_CHAR, -1, "S1090"},
  };
  // A bound result allows checking the column number, the C type and the length at bind time.
  for (const Case& c : cases) {
    try {
      s.BindColumn(c.column, {c.c_type, buffer, c.length, nullptr});
      ADD_FAILURE() << c.column << " " << c.c_type;
    } catch (const EOdbcError& e) {
      EXPECT_EQ(e.SqlState(), c.state) << c.column << " " << c.c_type;
    }
  }
  // A column bound before the result existed is checked by the fetch.
  TVelOdbcStatement early(connection_.get());
  // Column 9 cannot be checked while there is no result, so the bind is accepted and the first
  // Fetch after OpenResult refuses it with S1002.
  early.BindColumn(9, {SQL_C_CHAR, buffer, 8, nullptr});
  early.OpenResult(t);
  try {
    early.Fetch();
    ADD_FAILURE();
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState(), "S1002");
  }
}

// One step of a scrolling session over People 1..5 with row sets of 2.
struct ScrollStep {
  SQLUSMALLINT orientation;
  SQLLEN offset;
  SQLRETURN rc;
  const char* ids;  // the IDs placed, "" for none
};

TEST_F(FetchTest, EveryOrientationPositionsTheRowSet) {
  TVelTable& t = People(5);
  TVelOdbcStatement& s = Open(t);
  ASSERT_TRUE(s.SetOption(SQL_ROWSET_SIZE, 2));
  int32_t ids[2];
  s.BindColumn(id_, {SQL_C_SLONG, ids, 0, nullptr});
  // The cursor sits before the first row, inside, or after the last row, and each orientation
  // starts from there. PRIOR from after the end gives the last full row set, 4,5. PRIOR from 2,3
  // is clamped to 1,2. ABSOLUTE -1 places only row 5. ABSOLUTE 0 moves before the first. RELATIVE
  // 2 from before the first starts at row 2. The extreme RELATIVE offsets must land outside, not
  // wrap.
  const ScrollStep steps[] = {
      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA_FOUND, ""},  // before the first: nothing before it
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "1,2"},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "3,4"},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "5"},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA_FOUND, ""},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA_FOUND, ""},  // stays after the last
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, "4,5"},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, "2,3"},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, "1,2"},  // clamped to the first row
      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA_FOUND, ""},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "1,2"},
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, "4,5"},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, "1,2"},
      {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, "3,4"},
      {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, "5"},  // from the end
      {SQL_FETCH_ABSOLUTE, -5, SQL_SUCCESS, "1,2"},
      {SQL_FETCH_ABSOLUTE, -6, SQL_NO_DATA_FOUND, ""},  // before the first
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "1,2"},
      {SQL_FETCH_ABSOLUTE, 6, SQL_NO_DATA_FOUND, ""},  // after the last
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, "4,5"},
      {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA_FOUND, ""},
      {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, "2,3"},  // from before the first
      {SQL_FETCH_RELATIVE, 1, SQL_SUCCESS, "3,4"},
      {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, "1,2"},
      {SQL_FETCH_RELATIVE, -1, SQL_NO_DATA_FOUND, ""},
      {SQL_FETCH_RELATIVE, 5, SQL_SUCCESS, "5"},
      {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, "5"},
      {SQL_FETCH_RELATIVE, 10, SQL_NO_DATA_FOUND, ""},
      {SQL_FETCH_RELATIVE, -1, SQL_SUCCESS, "5"},  // from after the last
      {SQL_FETCH_RELATIVE, std::numeric_limits<SQLLEN>::min(), SQL_NO_DATA_FOUND, ""},
      {SQL_FETCH_RELATIVE, std::numeric_limits<SQLLEN>::max(), SQL_NO_DATA_FOUND, ""},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, "4,5"},
  };
  int i = 0;
  for (const ScrollStep& step : steps) {
    ++i;
    ids[0] = ids[1] = 0;
    // The sentinels show which outputs each step writes.
    SQLULEN rows = 77;
    SQLUSMALLINT status[2] = {9, 9};
    EXPECT_EQ(s.ExtendedFetch(step.orientation, step.offset, &rows, status), step.rc) << i;
    std::string got;
    for (SQLULEN r = 0; r < rows; ++r) {
      got += (got.empty() ? "" : ",") + std::to_string(ids[r]);
      EXPECT_EQ(status[r], SQL_ROW_SUCCESS) << i;
    }
    // A row set of one row marks the unused second slot SQL_ROW_NOROW.
    if (rows == 1) {
      EXPECT_EQ(status[1], SQL_ROW_NOROW) << i;
    }
    EXPECT_EQ(got, step.ids) << "step " << i;
    // GetData reads the first row of the row set.
    if (rows > 0) {
      int32_t id = 0;
      SQLLEN ind = 0;
      ASSERT_EQ(s.GetData(id_, {SQL_C_SLONG, &id, 0, &ind}), SQL_SUCCESS);
      EXPECT_EQ(id, ids[0]) << i;
    }
  }
  // Both orientations are refused with EOdbcError before anything is placed: BOOKMARK with S1C00,
  // and the unknown 99 with S1106.
  for (auto [orientation, state] :
       {std::pair<SQLUSMALLINT, const char*>{SQL_FETCH_BOOKMARK, "S1C00"}, {99, "S1106"}}) {
    try {
      s.ExtendedFetch(orientation, 0, nullptr, nullptr);
      ADD_FAILURE() << orientation;
    } catch (const EOdbcError& e) {
      EXPECT_EQ(e.SqlState(), state);
    }
  }
  // A row set size of 0 is refused and the earlier size 2 stays.
  EXPECT_THROW(s.SetOption(SQL_ROWSET_SIZE, 0), EOdbcError);
  EXPECT_EQ(s.GetOption(SQL_ROWSET_SIZE), 2u);
}

TEST_F(FetchTest, ARowSetLargerThanTheResultMarksTheMissingRows) {
  TVelTable& t = People(3);
  TVelOdbcStatement& s = Open(t);
  ASSERT_TRUE(s.SetOption(SQL_ROWSET_SIZE, 10));
  int32_t ages[10];
  SQLLEN ind[10];
  // The sentinels show the slots past the result are not written.
  for (int i = 0; i < 10; ++i) ages[i] = -1, ind[i] = -99;
  s.BindColumn(age_, {SQL_C_SLONG, ages, 0, ind});
  SQLULEN rows = 0;
  SQLUSMALLINT status[10];
  // With ten slots and three rows the call reports 3 rows. Person 3's NULL Age shows only in its
  // indicator. The indicator of a value is its C size, 4 for SLONG.
  EXPECT_EQ(s.ExtendedFetch(SQL_FETCH_NEXT, 0, &rows, status), SQL_SUCCESS);
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(ages[0], 10);
  EXPECT_EQ(ind[0], 4);
  EXPECT_EQ(ages[1], 20);
  EXPECT_EQ(ind[2], SQL_NULL_DATA);
  for (int i = 3; i < 10; ++i) {
    EXPECT_EQ(status[i], SQL_ROW_NOROW) << i;
    EXPECT_EQ(ages[i], -1) << i;  // left alone
    EXPECT_EQ(ind[i], -99) << i;
  }
  // A second NEXT finds nothing and sets the row count to 0.
  EXPECT_EQ(s.ExtendedFetch(SQL_FETCH_NEXT, 0, &rows, status), SQL_NO_DATA_FOUND);
  EXPECT_EQ(rows, 0u);
}

TEST_F(FetchTest, ColumnWiseArraysStepByTheirElementSize) {
  TVelTable& t = People(4);
  TVelOdbcStatement& s = Open(t);
  ASSERT_TRUE(s.SetOption(SQL_ROWSET_SIZE, 4));
  // Fixed C types step by their own size whatever the buffer length says;
  // text steps by the buffer length; indicators by sizeof(SQLLEN).
  int16_t ids[4] = {};
  char names[4][5];
  SQLLEN name_ind[4] = {};
  // The buffer length 100 is ignored for SSHORT, so ids steps by 2 bytes, while names steps by its
  // length of 5. A 5-byte slot holds "p1" and its NUL.
  s.BindColumn(id_, {SQL_C_SSHORT, ids, 100, nullptr});
  s.BindColumn(name_, {SQL_C_CHAR, names, 5, name_ind});
  EXPECT_EQ(s.ExtendedFetch(SQL_FETCH_FIRST, 0, nullptr, nullptr), SQL_SUCCESS);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ids[i], i + 1);
    EXPECT_EQ(std::string(names[i]), "p" + std::to_string(i + 1));
    EXPECT_EQ(name_ind[i], 2);
  }
}

TEST_F(FetchTest, RowWiseBindingFillsAPaddedStructure) {
  TVelTable& t = Values();
  TVelOdbcStatement& s = Open(t);
  struct Row {
    char name[13];  // padding follows
    SQLLEN name_ind;
    int16_t small;
    SQLLEN small_ind;
    uint8_t flag;
    double real;
    SQLLEN real_ind;
    TIMESTAMP_STRUCT stamp;
    SQLLEN stamp_ind;
    char tail[3];
  };
  Row rows[3];
  // Filling with 0xEE exposes any write into padding or into tail.
  std::memset(rows, 0xEE, sizeof rows);
  // A bind type equal to sizeof(Row) selects row-wise binding. Every address bound from rows[0]
  // then advances by sizeof(Row) for each further row.
  ASSERT_TRUE(s.SetOption(SQL_BIND_TYPE, sizeof(Row)));
  ASSERT_TRUE(s.SetOption(SQL_ROWSET_SIZE, 3));
  s.BindColumn(Column(t, "Name"),
               {SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].name_ind});
  s.BindColumn(Column(t, "Small"), {SQL_C_SSHORT, &rows[0].small, 0, &rows[0].small_ind});
  // Flag is bound without an indicator. Row 2's NULL Flag therefore fails that row only.
  s.BindColumn(Column(t, "Flag"), {SQL_C_BIT, &rows[0].flag, 0, nullptr});
  s.BindColumn(Column(t, "Real"), {SQL_C_DOUBLE, &rows[0].real, 0, &rows[0].real_ind});
  s.BindColumn(Column(t, "Stamp"), {SQL_C_TIMESTAMP, &rows[0].stamp, 0, &rows[0].stamp_ind});
  SQLULEN fetched = 0;
  SQLUSMALLINT status[3];
  // Row 2's Flag is NULL and has no indicator: that row alone fails.
  EXPECT_EQ(s.ExtendedFetch(SQL_FETCH_NEXT, 0, &fetched, status), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_ERROR);
  // The 13-byte field holds the 12 bytes of Name and its NUL exactly.
  EXPECT_STREQ(rows[0].name, "hello w\xC3\xB6rld");
  EXPECT_EQ(rows[0].name_ind, 12);
  EXPECT_EQ(rows[0].small, -300);
  EXPECT_EQ(rows[0].small_ind, 2);
  EXPECT_EQ(rows[0].flag, 1);
  EXPECT_EQ(rows[0].real, 2.5);
  EXPECT_EQ(rows[0].stamp.year, 2004);
  EXPECT_EQ(rows[0].stamp.fraction, 250000000u);
  EXPECT_EQ(rows[0].stamp_ind, 16);
  EXPECT_EQ(rows[1].name_ind, SQL_NULL_DATA);
  EXPECT_EQ(rows[1].small_ind, SQL_NULL_DATA);
  EXPECT_EQ(rows[1].real_ind, SQL_NULL_DATA);
  EXPECT_EQ(rows[2].name_ind, 1);
  EXPECT_STREQ(rows[2].name, " ");
  EXPECT_EQ(rows[2].small, 100);
  EXPECT_EQ(rows[2].real, 1e300);
  EXPECT_EQ(rows[2].stamp_ind, SQL_NULL_DATA);
  // tail is never bound, so it keeps its 0xEE in all three rows.
  for (const Row& r : rows) {
    EXPECT_EQ(std::string(r.tail, 3), "\xEE\xEE\xEE");  // nothing written past a row's fields
  }
}

TEST_F(FetchTest, GetDataHandsALongMemoOutInPieces) {
  TVelTable& t = Values();
  TVelOdbcStatement& s = Open(t);
  // Row 3 holds the 10240-byte memo.
  ASSERT_EQ(s.FetchScroll(SQL_FETCH_ABSOLUTE, 3, 1, nullptr, nullptr), SQL_SUCCESS);
  const uint16_t note = Column(t, "Note");
  const std::string memo = LongMemo();
  struct Kind {
    SQLSMALLINT c_type;
    SQLLEN buffer;
    SQLLEN unit;  // bytes a character takes
    // For every C type the memo comes back in three calls. CHAR holds 3999 bytes plus a NUL:
    // 3999+3999+2242. WCHAR with 8001 bytes holds 3999 units, 7998 bytes, of the 20480:
    // 7998+7998+4484. BINARY fills all 4096: 4096+4096+2048.
    SQLLEN terminator;
  } kinds[] = {
      {SQL_C_CHAR, 4000, 1, 1},
      {SQL_C_WCHAR, 8001, 2, 2},  // an odd buffer holds whole units only
      {SQL_C_BINARY, 4096, 1, 0},
  };
  for (const Kind& k : kinds) {
    std::string got;
    // The indicator counts the bytes still to come in the C type, so WCHAR starts at 20480.
    SQLLEN expected_left = static_cast<SQLLEN>(memo.size()) * k.unit;
    std::vector<char> buffer(static_cast<size_t>(k.buffer));
    int calls = 0;
    while (true) {
      SQLLEN ind = 0;
      const SQLRETURN rc = s.GetData(note, {k.c_type, buffer.data(), k.buffer, &ind});
      // After the last piece the next call returns SQL_NO_DATA_FOUND, which ends the loop.
      if (rc == SQL_NO_DATA_FOUND) break;
      ASSERT_LT(++calls, 10);
      EXPECT_EQ(ind, expected_left) << k.c_type;  // the length still to come
      // room is the usable space: the buffer less the terminator, rounded down to whole units. For
      // WCHAR, (8001 - 2) / 2 * 2 = 7998.
      const SQLLEN room = (k.buffer - k.terminator) / k.unit * k.unit;
      const SQLLEN n = std::min(ind, room);
      if (rc == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(States(), "01004");
        EXPECT_EQ(n, room);
      } else {
        ASSERT_EQ(rc, SQL_SUCCESS);
        EXPECT_EQ(n, ind);
      }
      // Taking the first byte of each unit rebuilds the text. For WCHAR this byte stands for the
      // ASCII character on a little-endian host.
      for (SQLLEN i = 0; i < n; i += k.unit) got += buffer[static_cast<size_t>(i)];
      expected_left -= n;
    }
    EXPECT_EQ(calls, 3) << k.c_type;
    EXPECT_EQ(got, memo) << k.c_type;
  }

  // The offset starts again when the column, the row or the position
  // changes.
  char piece[11];
  SQLLEN ind = 0;
  // Two 10-byte pieces: the second is "abcdefghij", and the indicator before it is 10240 - 10 =
  // 10230.
  EXPECT_EQ(s.GetData(note, {SQL_C_CHAR, piece, 11, &ind}), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(s.GetData(note, {SQL_C_CHAR, piece, 11, &ind}), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "abcdefghij");
  EXPECT_EQ(ind, 10230);
  int16_t small = 0;
  // Reading another column drops Note's offset. A fixed-size value is given once, then
  // SQL_NO_DATA_FOUND.
  EXPECT_EQ(s.GetData(Column(t, "Small"), {SQL_C_SSHORT, &small, 0, &ind}), SQL_SUCCESS);
  EXPECT_EQ(small, 100);
  EXPECT_EQ(s.GetData(Column(t, "Small"), {SQL_C_SSHORT, &small, 0, &ind}), SQL_NO_DATA_FOUND);
  EXPECT_EQ(s.GetData(note, {SQL_C_CHAR, piece, 11, &ind}), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "0123456789");
  // Fetching the same row again also starts Note from offset 0, with the full 10240 left.
  EXPECT_EQ(s.FetchScroll(SQL_FETCH_ABSOLUTE, 3, 1, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(s.GetData(note, {SQL_C_CHAR, piece, 11, &ind}), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "0123456789");
  EXPECT_EQ(ind, 10240);
  // This clears the 01004 warnings the cut pieces posted.
  States();

  // A buffer of 0 bytes asks for the length and takes nothing.
  EXPECT_EQ(s.FetchScroll(SQL_FETCH_ABSOLUTE, 1, 1, nullptr, nullptr), SQL_SUCCESS);
  // A zero-length buffer gets only the length, 12. The next call still reports 12 and takes 10
  // bytes, and the last gives the remaining 2, "ld".
  EXPECT_EQ(s.GetData(Column(t, "Name"), {SQL_C_CHAR, piece, 0, &ind}), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ind, 12);
  EXPECT_EQ(s.GetData(Column(t, "Name"), {SQL_C_CHAR, piece, 11, &ind}), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ind, 12);
  EXPECT_EQ(s.GetData(Column(t, "Name"), {SQL_C_CHAR, piece, 11, &ind}), SQL_SUCCESS);
  EXPECT_EQ(ind, 2);
  EXPECT_STREQ(piece, "ld");
  EXPECT_EQ(s.GetData(Column(t, "Name"), {SQL_C_CHAR, piece, 11, &ind}), SQL_NO_DATA_FOUND);
  States();

  // NULL: once through the indicator, 22002 without one.
  EXPECT_EQ(s.FetchScroll(SQL_FETCH_ABSOLUTE, 2, 1, nullptr, nullptr), SQL_SUCCESS);
  // A NULL is reported once through the indicator. The next call on the same column finds nothing
  // more.
  EXPECT_EQ(s.GetData(note, {SQL_C_CHAR, piece, 11, &ind}), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  EXPECT_EQ(s.GetData(note, {SQL_C_CHAR, piece, 11, &ind}), SQL_NO_DATA_FOUND);
  try {
    // Without an indicator a NULL cannot be reported, so GetData raises 22002.
    s.GetData(Column(t, "Int"), {SQL_C_SLONG, piece, 0, nullptr});
    ADD_FAILURE();
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState(), "22002");
  }
  // A piece that fits exactly is the last one.
  EXPECT_EQ(s.FetchScroll(SQL_FETCH_ABSOLUTE, 3, 1, nullptr, nullptr), SQL_SUCCESS);
  // Row 3's Name is one byte. A 2-byte buffer holds it and its NUL, so the call returns
  // SQL_SUCCESS and nothing is left.
  EXPECT_EQ(s.GetData(Column(t, "Name"), {SQL_C_CHAR, piece, 2, &ind}), SQL_SUCCESS);
  EXPECT_EQ(ind, 1);
  EXPECT_EQ(s.GetData(Column(t, "Name"), {SQL_C_CHAR, piece, 2, &ind}), SQL_NO_DATA_FOUND);
}

TEST_F(FetchTest, SetPosPositionsAndRefreshesInsideTheRowSet) {
  TVelTable& t = People(5);
  TVelOdbcStatement& s = Open(t);
  ASSERT_TRUE(s.SetOption(SQL_ROWSET_SIZE, 3));
  int32_t ids[3] = {};
  s.BindColumn(id_, {SQL_C_SLONG, ids, 0, nullptr});
  try {
    // Before any fetch there is no row set, so SetPos raises 24000.
    s.SetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    ADD_FAILURE();
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState(), "24000");  // nothing fetched yet
  }
  // ABSOLUTE 2 with three rows per set places persons 2 to 4. SQL_ROW_NUMBER reports the first of
  // them.
  ASSERT_EQ(s.ExtendedFetch(SQL_FETCH_ABSOLUTE, 2, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(s.GetOption(SQL_ROW_NUMBER), 2u);
  // SetPos counts from 1 within the row set, so 3 selects person 4, and GetData then reads from
  // that row.
  EXPECT_EQ(s.SetPos(3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_EQ(s.GetOption(SQL_ROW_NUMBER), 4u);
  char name[8];
  SQLLEN ind = 0;
  EXPECT_EQ(s.GetData(name_, {SQL_C_CHAR, name, 8, &ind}), SQL_SUCCESS);
  EXPECT_STREQ(name, "p4");
  ids[0] = ids[1] = ids[2] = 0;
  // Row 0 refreshes the whole row set into the bindings. Row 2 refreshes one slot and moves the
  // position to it, person 3.
  EXPECT_EQ(s.SetPos(0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[2], 4);
  ids[1] = 0;
  EXPECT_EQ(s.SetPos(2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_EQ(ids[1], 3);
  EXPECT_EQ(s.GetOption(SQL_ROW_NUMBER), 3u);
  struct Case {
    SQLUSMALLINT row, operation, lock;
    const char* state;
  } refused[] = {
      {0, SQL_POSITION, SQL_LOCK_NO_CHANGE, "S1109"},
      {4, SQL_POSITION, SQL_LOCK_NO_CHANGE, "S1107"},
      {1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "S1C00"},
      {1, SQL_DELETE, SQL_LOCK_NO_CHANGE, "S1C00"},
      {1, SQL_ADD, SQL_LOCK_NO_CHANGE, "S1C00"},
      {1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, "S1C00"},
      {1, 9, SQL_LOCK_NO_CHANGE, "S1009"},
  };
  // Position 0 refuses to position (S1109). 4 lies past the row set (S1107). Update, delete, add
  // and exclusive locking are unsupported (S1C00), and operation 9 is invalid (S1009).
  for (const Case& c : refused) {
    try {
      s.SetPos(c.row, c.operation, c.lock);
      ADD_FAILURE() << c.row << " " << c.operation;
    } catch (const EOdbcError& e) {
      EXPECT_EQ(e.SqlState(), c.state) << c.row << " " << c.operation;
    }
  }
  // The last row set holds two rows: the third is not there to position on.
  ASSERT_EQ(s.ExtendedFetch(SQL_FETCH_LAST, 0, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(s.ExtendedFetch(SQL_FETCH_NEXT, 0, nullptr, nullptr), SQL_NO_DATA_FOUND);
  ASSERT_EQ(s.ExtendedFetch(SQL_FETCH_ABSOLUTE, 4, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_THROW(s.SetPos(3, SQL_POSITION, SQL_LOCK_NO_CHANGE), EOdbcError);
}

TEST_F(FetchTest, OptionsLimitRowsAndLengthsAndCanSkipTheTransfer) {
  TVelTable& t = People(5);
  TVelOdbcStatement s(connection_.get());
  // Both limits are set before OpenResult and apply to the result it opens. RowCount is cut to 2.
  EXPECT_TRUE(s.SetOption(SQL_MAX_ROWS, 2));
  EXPECT_TRUE(s.SetOption(SQL_MAX_LENGTH, 1));
  s.OpenResult(t);
  EXPECT_EQ(s.RowCount(), 2);
  char name[8] = "";
  SQLLEN ind = 0;
  s.BindColumn(name_, {SQL_C_CHAR, name, 8, &ind});
  EXPECT_EQ(s.FetchScroll(SQL_FETCH_LAST, 0, 1, nullptr, nullptr), SQL_SUCCESS);
  // SQL_MAX_LENGTH cuts to 1 byte. The indicator reports 1 and no 01004 is posted.
  EXPECT_STREQ(name, "p");  // cut to 1 byte without notice
  EXPECT_EQ(ind, 1);
  EXPECT_EQ(s.Fetch(), SQL_NO_DATA_FOUND);
  // With data retrieval off, fetching moves the cursor but leaves the bound buffer alone.
  EXPECT_TRUE(s.SetOption(SQL_RETRIEVE_DATA, SQL_RD_OFF));
  std::strcpy(name, "-");
  EXPECT_EQ(s.FetchScroll(SQL_FETCH_FIRST, 0, 1, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "-");

  // What cannot be honoured is replaced (01S02) or refused.
  struct Case {
    uint16_t option;
    SQLULEN value;
    const char* outcome;  // "kept N", "changed N" or the state
  } cases[] = {
      {SQL_QUERY_TIMEOUT, 0, "kept 0"},
      {SQL_QUERY_TIMEOUT, 30, "changed 0"},
      {SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, "changed 0"},
      {SQL_CURSOR_TYPE, SQL_CURSOR_STATIC, "kept 3"},
      {SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, "changed 3"},
      {SQL_CURSOR_TYPE, 7, "S1009"},
      {SQL_CONCURRENCY, SQL_CONCUR_LOCK, "changed 1"},
      {SQL_KEYSET_SIZE, 10, "changed 0"},
      {SQL_BIND_TYPE, 48, "kept 48"},
      {SQL_NOSCAN, SQL_NOSCAN_ON, "kept 1"},
      {SQL_USE_BOOKMARKS, SQL_UB_ON, "S1C00"},
      {SQL_ROW_NUMBER, 1, "S1092"},
      {SQL_GET_BOOKMARK, 1, "S1092"},
      {99, 1, "S1092"},
  };
  for (const Case& c : cases) {
    std::string outcome;
    try {
      // SetOption returns true when the value is stored as given and false when another value
      // replaces it. GetOption shows what was stored: a query timeout of 30 becomes 0, and a
      // dynamic cursor becomes 3, the value kept for a static one.
      const bool kept = s.SetOption(c.option, c.value);
      outcome = (kept ? "kept " : "changed ") + std::to_string(s.GetOption(c.option));
    } catch (const EOdbcError& e) {
      outcome = e.SqlState();
    }
    EXPECT_EQ(outcome, c.outcome) << c.option << "=" << c.value;
  }
}

TEST_F(FetchTest, ConnectionOptionsAreTheDefaultsOfNewStatements) {
  // On the connection, the row set size is stored and the keyset cursor type is replaced, which
  // SetOption reports as false. A size of 0 is refused.
  EXPECT_TRUE(connection_->SetOption(SQL_ROWSET_SIZE, uint64_t{4}));
  EXPECT_FALSE(connection_->SetOption(SQL_CURSOR_TYPE, uint64_t{SQL_CURSOR_KEYSET_DRIVEN}));
  EXPECT_THROW(connection_->SetOption(SQL_ROWSET_SIZE, uint64_t{0}), EOdbcError);
  TVelOdbcStatement s(connection_.get());
  // A new statement takes the connection's stored values: 4 rows per set and the static cursor
  // that replaced the keyset request.
  EXPECT_EQ(s.GetOption(SQL_ROWSET_SIZE), 4u);
  EXPECT_EQ(s.GetOption(SQL_CURSOR_TYPE), SQL_CURSOR_STATIC);
}

TEST_F(FetchTest, ClosingTheCursorKeepsBindingsAndParameters) {
  TVelTable& t = People(2);
  TVelOdbcStatement& s = Open(t);
  int32_t id = 0;
  s.BindColumn(id_, {SQL_C_SLONG, &id, 0, nullptr});
  TVelParamBinding p;
  p.CType = SQL_C_SLONG;
  p.SqlType = SQL_INTEGER;
  p.Value = &id;
  s.BindParameter(1, p);
  EXPECT_EQ(s.Fetch(), SQL_SUCCESS);
  // Prepare needs the cursor closed, so it raises 24000 while a result is open.
  EXPECT_THROW(s.Prepare("SELECT 1"), EOdbcError);  // 24000: the cursor is open
  // CloseCursor drops the result but keeps bindings and parameters, so Fetch raises 24000 until a
  // new result is opened.
  s.CloseCursor();
  EXPECT_FALSE(s.HasResult());
  EXPECT_EQ(s.NumResultCols(), 0);
  EXPECT_THROW(s.Fetch(), EOdbcError);  // 24000
  EXPECT_EQ(s.Columns().size(), 1u);
  EXPECT_EQ(s.Params().size(), 1u);
  s.OpenResult(t);
  // The kept binding writes into id again after the result is reopened.
  EXPECT_EQ(s.Fetch(), SQL_SUCCESS);
  EXPECT_EQ(id, 1);
  s.ResetParams();
  EXPECT_TRUE(s.Params().empty());
}

TEST_F(FetchTest, ParametersAreReadWhenTheStatementRuns) {
  TVelOdbcStatement s(connection_.get());
  s.Prepare("SELECT * FROM Sales_vdb WHERE a = ? AND b = '?' AND c = ?");
  // The "?" inside quotes is text, not a marker, so two parameters are counted.
  EXPECT_EQ(s.NumParams(), 2);
  char text[16] = "";
  SQLLEN text_len = SQL_NTS;
  int64_t number = 0;
  TVelParamBinding a;
  a.CType = SQL_C_CHAR;
  a.SqlType = SQL_VARCHAR;
  a.Value = text;
  a.BufferLength = sizeof text;
  a.Indicator = &text_len;
  TVelParamBinding c;
  c.CType = SQL_C_SBIGINT;
  c.SqlType = SQL_BIGINT;
  c.Value = &number;
  s.BindParameter(1, a);
  s.BindParameter(2, c);
  // Filled after binding: only the values at execution count.
  std::strcpy(text, "x'y");
  number = -5;
  // The bound buffers are read when the command text is built, not at bind time. "x'y" is quoted
  // with its quote doubled, and SQL_NTS reads up to the NUL. The expected text also shows
  // Sales_vdb written as Sales.vdb.
  TVelCommandText command = s.CommandText(s.PreparedText());
  EXPECT_EQ(command.Text, "SELECT * FROM Sales.vdb WHERE a = 'x''y' AND b = '?' AND c =  -5");
  EXPECT_TRUE(command.Cursor);
  // SQL_NULL_DATA in the indicator puts the literal NULL in place of the value.
  text_len = SQL_NULL_DATA;
  number = 7;
  command = s.CommandText(s.PreparedText());
  EXPECT_EQ(command.Text, "SELECT * FROM Sales.vdb WHERE a = NULL AND b = '?' AND c = 7");

  struct Case {
    const char* text;
    const char* state;
  } refused[] = {
      {"UPDATE t SET a = ?, b = ?, c = ?", "07001"},  // parameter 3 is not bound
  };
  // A marker without a bound parameter raises 07001.
  for (const Case& r : refused) {
    try {
      s.CommandText(TVelStatementText(r.text));
      ADD_FAILURE() << r.text;
    } catch (const EOdbcError& e) {
      EXPECT_EQ(e.SqlState(), r.state);
    }
  }
  // A gap: parameters 1 and 3 bound, 2 missing.
  s.ResetParams();
  s.BindParameter(1, c);
  s.BindParameter(3, c);
  EXPECT_THROW(s.CommandText(TVelStatementText("UPDATE t SET a = ?, b = ?, c = ?")), EOdbcError);
  EXPECT_EQ(s.CommandText(TVelStatementText("UPDATE t SET a = ?")).Text, "UPDATE t SET a = 7");
  // Parameter numbers start at 1, so 0 is refused with S1093.
  EXPECT_THROW(s.BindParameter(0, c), EOdbcError);  // S1093
  // A null value pointer is accepted at bind time and refused with S1009 only when the text is
  // built.
  c.Value = nullptr;
  s.BindParameter(1, c);                                                             // not read now
  EXPECT_THROW(s.CommandText(TVelStatementText("UPDATE t SET a = ?")), EOdbcError);  // S1009
  // A statement that was never prepared has no parameters to count and raises S1010.
  EXPECT_THROW(TVelOdbcStatement(connection_.get()).NumParams(), EOdbcError);        // S1010
}

TEST_F(FetchTest, CursorNamesAreMadeUpOrChecked) {
  TVelOdbcStatement a(connection_.get());
  TVelOdbcStatement b(connection_.get());
  // Each statement gets its own generated name starting with "SQL_CUR", and it stays the same
  // across calls.
  const std::string made_up = a.CursorName();
  EXPECT_EQ(made_up.substr(0, 7), "SQL_CUR");
  EXPECT_NE(b.CursorName(), made_up);
  EXPECT_EQ(a.CursorName(), made_up);  // stable
  a.SetCursorName("orders");
  EXPECT_EQ(a.CursorName(), "orders");
  struct Case {
    const char* name;
    const char* state;
  } refused[] = {{"orders", "3C000"},
                 {"SQL_CURx", "34000"},
                 {"sqlcur1", "34000"},
                 {"", "34000"},
                 {"a_name_of_19_chars_", "34000"}};
  // "orders" is taken by a, so b gets 3C000. The "SQL_CURx", "sqlcur1", empty and 19-character
  // names are refused with 34000.
  for (const Case& c : refused) {
    try {
      b.SetCursorName(c.name);
      ADD_FAILURE() << c.name;
    } catch (const EOdbcError& e) {
      EXPECT_EQ(e.SqlState(), c.state) << c.name;
    }
  }
}

}  // namespace
}  // namespace vel
