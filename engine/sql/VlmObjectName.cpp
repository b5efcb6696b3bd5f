#include "engine/sql/VlmObjectName.h"

#include <string>

#include "engine/values/VlmException.h"

namespace vel {

void CheckObjectName(std::string_view name, TVlmObjectKind kind) {
  const bool bad = name.empty() || name == "." || name == ".." ||
                   name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (!bad) return;
  // The message shows control characters as "?" so that it stays one line.
  std::string shown(name);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  throw VlmException(kInvalidObjectName, "",
                     {kind == TVlmObjectKind::okTable ? "table" : "index", shown});
}

}  // namespace vel
