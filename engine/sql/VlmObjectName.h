#pragma once

#include <cstdint>
#include <string_view>

namespace vel {

// What a checked name names (the word used in the message).
enum class TVlmObjectKind : uint8_t { okTable, okIndex };

// Native error raised for a name that would leave its database.
inline constexpr int32_t kInvalidObjectName = 2162;

// Table names become file names in the database's store, and index names
// are kept beside them: a name that is empty, "." or "..", or that holds
// "/", "\" or a NUL character could name a file outside the database. Raises
// native error 2162 for such a name; any other name passes.
void CheckObjectName(std::string_view name, TVlmObjectKind kind);

}  // namespace vel
