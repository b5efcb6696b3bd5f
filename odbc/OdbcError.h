#pragma once

#include <cstdint>
#include <string>

#include "engine/platform/Exception.h"

namespace vel {

// A failure the driver itself detects (a bad argument, a call out of
// sequence, a connection that cannot be made), carrying its SQLSTATE. Engine
// errors keep their own classes; the diagnostics map them onto states.
class EOdbcError : public Exception {
 public:
  EOdbcError(std::string sql_state, std::string message, int32_t native_error = 0)
      : Exception(std::move(message)),
        sql_state_(std::move(sql_state)),
        native_error_(native_error) {}

  const std::string& SqlState() const { return sql_state_; }
  int32_t NativeError() const { return native_error_; }

 private:
  std::string sql_state_;
  int32_t native_error_;
};

}  // namespace vel
