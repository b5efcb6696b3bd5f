/*
 * Small helpers shared by the tests: locating and reading data files, converting bytes to and from
 * hex, writing raw bytes to files, capturing an engine exception's message, and a guard that
 * restores the global format settings.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/platform/Exception.h"
#include "engine/platform/FormatSettings.h"

namespace vel::test {

// Path of a file under tests/data (VEL_TEST_DATA is set by the test runner).
inline std::string DataPath(const std::string& name) {
  const char* dir = std::getenv("VEL_TEST_DATA");
  // When the variable is unset, the path is relative to the working directory.
  return std::string(dir ? dir : "tests/data") + "/" + name;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Unlike ReadBytes, a missing file raises here instead of giving an empty result.
  if (!in) throw std::runtime_error("cannot open " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string ToHex(const uint8_t* data, size_t size) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, in lowercase: byte 0xA5 becomes "a5".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

template <typename Container>
std::string ToHex(const Container& c) {
  return ToHex(reinterpret_cast<const uint8_t*>(c.data()), c.size());
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // A trailing odd digit is dropped ("abc" gives {0xab}); a pair that is not hex makes std::stoi
  // throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Any existing contents are truncated.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The message of the engine error f raises; "" when it raises none.
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    // Only the engine's Exception is caught; any other exception propagates out of MessageOf.
    return e.Message();
  }
  return "";
}

// Restores the process-wide format settings when the scope ends.
class ScopedFormatSettings {
 public:
  // Copies the current settings on construction; the destructor assigns them back, so changes made
  // in the scope are undone even if a test leaves by an exception.
  ScopedFormatSettings() : saved_(FormatSettings()) {}
  ~ScopedFormatSettings() { FormatSettings() = saved_; }

 private:
  TFormatSettings saved_;
};

}  // namespace vel::test
