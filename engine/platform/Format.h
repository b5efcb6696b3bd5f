#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vel {

// One argument of Format: an integer, a float or a text.
class FormatArg {
 public:
  FormatArg(int v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned long long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(bool v) : value_(static_cast<int64_t>(v ? 1 : 0)) {}
  FormatArg(double v) : value_(v) {}
  FormatArg(const char* v) : value_(std::string(v ? v : "")) {}
  FormatArg(std::string_view v) : value_(std::string(v)) {}
  FormatArg(const std::string& v) : value_(v) {}

  const std::variant<int64_t, double, std::string>& Value() const { return value_; }

 private:
  std::variant<int64_t, double, std::string> value_;
};

// printf-like formatting of the engine's message templates: %s, %d, %u, %x,
// %f, %g and %%, with the flags "-" and "0", a width and a precision. An
// argument of another kind than its specifier asks for is written in its own
// natural form; a missing argument writes nothing. Never reads past `args`.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace vel
