/*
 * Parses and writes ODBC connection strings as an ordered list of key and value pairs. The
 * constructor scans the text piece by piece, reads a braced or plain value after each "=", and
 * stores pairs through Add, so the first of repeated keys wins. Find, Add and Set all match keys
 * without case through SameText. Text writes the pairs back, bracing values the parser would
 * otherwise change.
 */
#include "odbc/ConnectionString.h"

#include "engine/platform/UnicodeCase.h"
#include "odbc/OdbcError.h"

namespace vel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool NeedsBraces(std::string_view value) {
  if (value.empty()) return false;
  // A leading or trailing blank would be trimmed on reading and a leading "{" would be read as a
  // brace, so such values are braced, as are values holding ";" or "}". Empty values are written
  // bare.
  if (IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '{') return true;
  return value.find_first_of(";}") != std::string_view::npos;
}

}  // namespace

TVelConnectionString::TVelConnectionString(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    const size_t semi = text.find(';', i);
    // For example, in "flag;Key=1" the piece "flag" has its ";" before the "=", so it is skipped
    // and scanning resumes at "Key".
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      // A piece without "=" carries nothing; skip it.
      if (semi == std::string_view::npos) break;
      i = semi + 1;
      continue;
    }
    const std::string key(Trim(text.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < text.size() && IsBlank(text[j])) ++j;
    std::string value;
    if (j < text.size() && text[j] == '{') {
      ++j;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value += '}';
            j += 2;
            continue;
          }
          ++j;
          closed = true;
          break;
        }
        value += text[j++];
      }
      if (!closed) {
        throw EOdbcError("S1000", "The value of connection key '" + key + "' has no closing brace");
      }
      // Anything after the closing brace up to the next ";" is dropped, so "K={a}b;" gives the
      // value "a".
      const size_t end = text.find(';', j);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      const size_t end = text.find(';', j);
      // When no ";" is left, substr with npos takes the rest of the text.
      value = std::string(Trim(text.substr(j, end == std::string_view::npos ? end : end - j)));
      i = end == std::string_view::npos ? text.size() : end + 1;
    }
    // A piece with an empty key, such as "=x", is dropped.
    if (!key.empty()) Add(key, std::move(value));
  }
}

std::optional<std::string> TVelConnectionString::Find(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (SameText(k, key)) return v;
  }
  return std::nullopt;
}

void TVelConnectionString::Add(std::string key, std::string value) {
  if (!Find(key)) pairs_.emplace_back(std::move(key), std::move(value));
}

void TVelConnectionString::Set(const std::string& key, std::string value) {
  for (auto& [k, v] : pairs_) {
    if (SameText(k, key)) {
      v = std::move(value);
      return;
    }
  }
  pairs_.emplace_back(key, std::move(value));
}

std::string TVelConnectionString::Text(const std::vector<std::string_view>& omit) const {
  std::string out;
  for (const auto& [k, v] : pairs_) {
    bool skip = false;
    for (std::string_view o : omit) skip = skip || SameText(k, o);
    if (skip) continue;
    out += k;
    out += '=';
    if (NeedsBraces(v)) {
      out += '{';
      for (char c : v) {
        out += c;
        // Each "}" is doubled inside braces, which is the form the constructor reads back as one
        // "}".
        if (c == '}') out += '}';
      }
      out += '}';
    } else {
      out += v;
    }
    out += ';';
  }
  return out;
}

}  // namespace vel
