#include "odbc/DataSourceSettings.h"

#include <odbcinst.h>

#include <mutex>
#include <vector>

namespace vel {
namespace {

// Longer than any path the platform allows.
constexpr int kValueSize = 4097;

std::string ReadKey(const std::string& dsn, const char* key) {
  std::vector<char> buffer(kValueSize, '\0');
  const int n =
      SQLGetPrivateProfileString(dsn.c_str(), key, "", buffer.data(), kValueSize, "ODBC.INI");
  if (n <= 0) return "";
  return std::string(buffer.data());
}

}  // namespace

TVelDataSourceSettings ReadDataSourceSettings(const std::string& dsn) {
  TVelDataSourceSettings s;
  if (dsn.empty()) return s;
  // Connections on several threads may read at once; the installer library
  // keeps shared state between its calls.
  static std::mutex installer_lock;
  std::lock_guard<std::mutex> guard(installer_lock);
  s.Path = ReadKey(dsn, "Path");
  if (s.Path.empty()) s.Path = ReadKey(dsn, "Database");
  s.Description = ReadKey(dsn, "Description");
  s.Create = ReadKey(dsn, "Create");
  s.Sync = ReadKey(dsn, "Sync");
  return s;
}

}  // namespace vel
