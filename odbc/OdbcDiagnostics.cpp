#include "odbc/OdbcDiagnostics.h"

#include <algorithm>
#include <string_view>

#include "engine/platform/Exception.h"
#include "engine/values/VlmException.h"
#include "odbc/OdbcError.h"

namespace vel {
namespace {

// SQLSTATEs of the engine's native errors. Native codes share message
// templates (VlmException::TemplateIndexOf), and the template says what went
// wrong, so the table is keyed by template; a template that is not listed
// is a general error (S1000).
struct TStateOfTemplate {
  int32_t template_index;
  const char* sql_state;
};

constexpr TStateOfTemplate kStates[] = {
    // Syntax errors and access rule violations.
    {1, "37000"},
    {2, "37000"},
    {3, "37000"},
    {29, "37000"},
    {44, "37000"},
    {71, "37000"},
    {72, "37000"},
    {73, "37000"},
    {74, "37000"},
    {75, "37000"},
    {76, "37000"},
    {77, "37000"},
    {78, "37000"},
    {79, "37000"},
    {80, "37000"},
    {81, "37000"},
    {82, "37000"},
    {86, "37000"},  // ambiguous field reference
    {111, "37000"},
    {112, "37000"},
    {113, "37000"},  // duplicate table pseudonym
    {152, "37000"},
    {153, "37000"},
    {154, "37000"},
    {155, "37000"},
    {156, "37000"},
    {157, "37000"},
    {158, "37000"},
    {160, "37000"},
    {161, "37000"},
    {162, "37000"},
    {163, "37000"},
    {165, "37000"},
    {166, "37000"},
    {167, "37000"},
    {169, "37000"},
    {170, "37000"},
    {171, "37000"},
    {172, "37000"},
    {174, "37000"},
    {175, "37000"},
    {178, "37000"},
    {180, "37000"},
    {186, "37000"},
    // Tables and columns.
    {4, "S0002"},    // cannot open table
    {13, "S0002"},   // invalid table name
    {184, "S0001"},  // table already exists
    {12, "S0022"},   // field not found
    {17, "S0022"},
    {28, "S0022"},  // invalid field name
    {83, "S0022"},
    {84, "S0022"},
    {89, "S0022"},
    // Integrity.
    {188, "23000"},  // AutoInc uniqueness
    // Conversions and types.
    {20, "22018"},
    {21, "22018"},
    {36, "22018"},
    {37, "22018"},
    {38, "22018"},
    {39, "22018"},
    {176, "22018"},
    {177, "22018"},
    {179, "22018"},
    {181, "22018"},
    {182, "22018"},
    {183, "22018"},
    {185, "22018"},
    {187, "22018"},  // AM/PM word of a date text
    // Cursor state and sequence.
    {7, "24000"},    // table is not opened
    {90, "24000"},   // no cursor in query
    {109, "24000"},  // a statement without a result opened as a cursor
    {94, "S1010"},
    {101, "S1010"},
    {104, "S1010"},
    {106, "S1010"},  // dataset not in edit or insert mode
    // Not supported.
    {85, "S1C00"},
    {173, "S1C00"},
};

// Plain engine errors carry no code; the dataset layer's integrity checks
// are recognised by their fixed texts.
struct TStateOfText {
  const char* text;
  const char* sql_state;
};

constexpr TStateOfText kTextStates[] = {
    {" - key violation.", "23000"},
    {"' must have a value", "23000"},
};

std::string Masked(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace

const char* SqlStateOfNative(int32_t native_error) {
  const int32_t index = VlmException::TemplateIndexOf(native_error);
  for (const TStateOfTemplate& s : kStates) {
    if (s.template_index == index) return s.sql_state;
  }
  return "S1000";
}

TVelDiagRecord DiagRecordOf(const std::exception& failure, const std::string& secret) {
  TVelDiagRecord r;
  r.SqlState = "S1000";
  if (const auto* e = dynamic_cast<const EOdbcError*>(&failure)) {
    r.SqlState = e->SqlState();
    r.NativeError = e->NativeError();
  } else if (const auto* e = dynamic_cast<const VlmException*>(&failure)) {
    r.SqlState = SqlStateOfNative(e->NativeError());
    r.NativeError = e->NativeError();
  } else if (dynamic_cast<const EConvertError*>(&failure) != nullptr) {
    r.SqlState = "22018";
  } else if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
    r.SqlState = "S1001";
  } else {
    const std::string_view text = failure.what();
    for (const TStateOfText& s : kTextStates) {
      if (text.find(s.text) != std::string_view::npos) r.SqlState = s.sql_state;
    }
  }
  r.Message = kDiagPrefix + Masked(failure.what(), secret);
  return r;
}

}  // namespace vel
