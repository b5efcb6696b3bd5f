#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vel {

// Why an operation failed, for callers that must act on the cause (a tool
// that tells a person what to do, a driver that picks a state) rather than
// parse message texts.
enum class TFailureCause : uint8_t {
  fcUnspecified = 0,
  fcNotFound,          // a file, table or directory that does not exist
  fcPermissionDenied,  // the operating system refused access
  fcDiskFull,          // no space (or quota) left while writing
  fcInUse,             // another opening (this process or another) holds it
  fcWrongPassword,     // a container or table password that does not match
  fcDamaged,           // stored data that fails its checks
  fcReadOnly,          // a change asked of something opened read-only
  fcIoError,           // any other operating-system failure
};

// The cause of an operating-system error number.
TFailureCause CauseOfErrno(int error_number);
// A short English name of a cause ("disk full", "permission denied", ...).
const char* FailureCauseText(TFailureCause cause);

// Base of every engine error. The message text is part of the behaviour:
// storage and cursor errors name the class and operation first
// ("TVelDataManager.OpenFiles - can not open file x.dat").
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, TFailureCause cause = TFailureCause::fcUnspecified)
      : message_(std::move(message)), cause_(cause) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  TFailureCause Cause() const noexcept { return cause_; }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }
  void SetCause(TFailureCause cause) { cause_ = cause; }

 private:
  std::string message_;
  TFailureCause cause_;
};

// A text that does not parse as the number, date or time asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An integer or float division (or remainder) by zero.
class EDivByZero : public Exception {
 public:
  EDivByZero() : Exception("Division by zero") {}
};

}  // namespace vel
