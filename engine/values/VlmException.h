#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/platform/Exception.h"
#include "engine/platform/Format.h"

namespace vel {

// A numbered engine error. The text is the template of the native code
// (formatted with the arguments when they are given), prefixed with
// "<component>: " when a component name is given, and followed by
// " - Native error: " and the code in five digits: "... - Native error: 01009".
class VlmException : public Exception {
 public:
  // The template is used unformatted.
  VlmException(int32_t native_error, std::string_view component_name);
  VlmException(int32_t native_error, std::string_view component_name,
               std::initializer_list<FormatArg> args);

  int32_t MessageIndex() const { return message_index_; }
  int32_t NativeError() const { return native_error_; }

  // Index of the template a native code uses (0, "Unknown error", for a code
  // that is not in the table), and a template's text ("" for an unused one).
  static int32_t TemplateIndexOf(int32_t native_error);
  static std::string_view TemplateText(int32_t template_index);
  // Number of native codes in the table.
  static size_t NativeCodeCount();

 private:
  void Build(std::string_view component_name, const std::string& text);

  int32_t message_index_ = 0;
  int32_t native_error_ = 0;
};

}  // namespace vel
