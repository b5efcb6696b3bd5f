#pragma once

#include <exception>
#include <string>

namespace vel {

// Base of every engine error. The message text is part of the behaviour:
// storage and cursor errors name the class and operation first
// ("TVelDataManager.OpenFiles - can not open file x.dat").
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// A text that does not parse as the number, date or time asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vel
