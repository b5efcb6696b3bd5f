#pragma once

#include <cstdint>
#include <string>

#include "odbc/OdbcDiagnostics.h"

namespace vel {

// The kinds of handle the driver hands out; the value is the signature word
// at the start of each record.
enum class TVelHandleKind : uint32_t {
  hkEnvironment = 0x56454e56,  // "VENV"
  hkConnection = 0x56444243,   // "VDBC"
  hkStatement = 0x56535448,    // "VSTH"
};

// Base of the environment, connection and statement records. A handle given
// to the application is the record's address; it is valid from its creation
// until it is destroyed, and only handles in the process-wide registry are
// ever dereferenced, so a null, freed or foreign handle is answered with
// SQL_INVALID_HANDLE instead of a crash.
class TVelOdbcHandle {
 public:
  explicit TVelOdbcHandle(TVelHandleKind kind);
  virtual ~TVelOdbcHandle();
  TVelOdbcHandle(const TVelOdbcHandle&) = delete;
  TVelOdbcHandle& operator=(const TVelOdbcHandle&) = delete;

  TVelHandleKind Kind() const { return static_cast<TVelHandleKind>(signature_); }
  TVelDiagnostics& Diagnostics() { return diagnostics_; }
  // A text that must never appear in a diagnostic (the connection's password).
  virtual const std::string& Secret() const;

  // The live record of that kind at `handle`, or null.
  static TVelOdbcHandle* Find(const void* handle, TVelHandleKind kind);

 private:
  uint32_t signature_;
  TVelDiagnostics diagnostics_;
};

template <class T>
T* FindHandle(const void* handle) {
  return static_cast<T*>(TVelOdbcHandle::Find(handle, T::kKind));
}

}  // namespace vel
