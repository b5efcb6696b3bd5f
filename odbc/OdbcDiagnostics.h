#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace vel {

// One diagnostic record of a handle.
struct TVelDiagRecord {
  std::string SqlState;  // five characters
  int32_t NativeError = 0;
  std::string Message;  // "[Vellum][velodbc] " and the text
};

inline constexpr const char* kDiagPrefix = "[Vellum][velodbc] ";

// The SQLSTATE of an engine native error code (through the code's message
// template), "S1000" for a code without a more precise state.
const char* SqlStateOfNative(int32_t native_error);

// The record for a failure caught at the export boundary: driver errors keep
// their state, engine errors are mapped, anything else is S1000. Every
// occurrence of `secret` (a password; ignored when empty) in the text is
// masked.
TVelDiagRecord DiagRecordOf(const std::exception& failure, const std::string& secret);

// The diagnostic records of one handle, in the order they were posted. Every
// call on the handle except the diagnostic calls starts by clearing them.
// ODBC 2 reads them once each, front to back (Next); ODBC 3 reads them by
// number (Records), so both views are kept.
class TVelDiagnostics {
 public:
  void Clear() {
    records_.clear();
    next_ = 0;
  }
  void Add(TVelDiagRecord record) { records_.push_back(std::move(record)); }
  void Add(const char* sql_state, const std::string& text, int32_t native_error = 0) {
    records_.push_back({sql_state, native_error, kDiagPrefix + text});
  }

  const std::vector<TVelDiagRecord>& Records() const { return records_; }
  // The next record not yet read, or null when all were read.
  const TVelDiagRecord* Next() { return next_ < records_.size() ? &records_[next_++] : nullptr; }

 private:
  std::vector<TVelDiagRecord> records_;
  size_t next_ = 0;
};

}  // namespace vel
