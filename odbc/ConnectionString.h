#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

// A connection string: "key=value" pairs separated by ";". Keys are compared
// without case and trimmed of blanks; a value in braces ("{a;b}") may hold
// ";" and "=", and "}}" inside braces stands for one "}". When a key repeats,
// its first value counts.
class TVelConnectionString {
 public:
  TVelConnectionString() = default;
  // Raises EOdbcError (S1000) for a braced value without its closing brace.
  explicit TVelConnectionString(std::string_view text);

  std::optional<std::string> Find(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

  // Adds the pair unless the key is present; Set replaces its value.
  void Add(std::string key, std::string value);
  void Set(const std::string& key, std::string value);

  // The text of the pairs, each followed by ";", values that need it in
  // braces; keys in `omit` (without case) are left out.
  std::string Text(const std::vector<std::string_view>& omit = {}) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace vel
