#pragma once

#include <string>

namespace vel {

// The settings of a data source in the installer's "ODBC.INI" store, read
// with the installer library; keys that are missing read as "".
struct TVelDataSourceSettings {
  std::string Path;  // "Path", or else "Database"
  std::string Description;
  std::string Create;
  std::string Sync;
};

TVelDataSourceSettings ReadDataSourceSettings(const std::string& dsn);

}  // namespace vel
