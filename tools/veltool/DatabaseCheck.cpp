/*
 * Runs the check command on a directory of table files or on a container file. A container is
 * first opened, asking for a password if it is encrypted, and its page structure is checked. If
 * the container is damaged, the command returns before any table is read. Then every .dat table is
 * checked in name order through the same file-system interface, with per-problem lines and
 * per-table summaries. The exit status is 0 only if the container and all tables are sound.
 */
#include "tools/veltool/DatabaseCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/ContainerCheck.h"
#include "engine/files/DiskPlainFileSystem.h"
#include "engine/files/PageFileManager.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/platform/Exception.h"
#include "engine/tables/TableCheck.h"
#include "tools/veltool/Messages.h"
#include "tools/veltool/Password.h"

namespace veltool {

int CheckDatabaseTables(Options& o) {
  const std::string& path = o.args[0];
  struct stat st {};
  // If stat fails, the path is treated as a container file.
  const bool directory = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  std::unique_ptr<vel::TAbstractPlainFileSystem> store;
  bool ok = true;
  if (directory) {
    store = std::make_unique<vel::TDiskPlainFileSystem>(path);
  } else {
    // A password is asked for only when the container is encrypted and none was given.
    if (vel::TPageFileManager::IsContainerEncrypted(path) && !o.has_password) {
      o.has_password = AskPassword(path, o.password);
    }
    std::unique_ptr<vel::TVSFSPlainFileSystem> container;
    try {
      container = std::make_unique<vel::TVSFSPlainFileSystem>(
          path, false, false, true, vel::TDatabaseFileMode::dfmNormal, o.password);
    } catch (const vel::Exception& e) {
      // A wrong password is recognised by failure cause or by message text.
      if (e.Cause() == vel::TFailureCause::fcWrongPassword ||
          std::string(e.what()).find("invalid password") != std::string::npos) {
        throw Failure{(o.password.empty() ? "missing password for " : "wrong password for ") +
                      path};
      }
      // Causes other than unspecified or damaged become a Failure. Those two are reported as a
      // damaged container with status 1.
      if (e.Cause() != vel::TFailureCause::fcUnspecified &&
          e.Cause() != vel::TFailureCause::fcDamaged) {
        throw Failure{Explain(e, path)};
      }
      std::printf("error: %s\n", e.what());
      std::printf("%s: DAMAGED (the container does not open)\n", path.c_str());
      return 1;
    }
    const vel::TvlContainerReport r = vel::CheckContainer(container->Container());
    for (const std::string& e : r.Errors) std::printf("error: %s\n", e.c_str());
    for (const std::string& w : r.Warnings) std::printf("warning: %s\n", w.c_str());
    std::printf("%s: %lld pages, %lld free, %lld files, %lld folders: %s\n", path.c_str(),
                static_cast<long long>(r.Pages), static_cast<long long>(r.FreePages),
                static_cast<long long>(r.Files), static_cast<long long>(r.Folders),
                r.Ok() ? "ok" : "DAMAGED");
    if (!r.Ok()) return 1;  // tables in a damaged container are not read
    // The opened container becomes the file system the tables are read from.
    store = std::move(container);
  }
  std::vector<std::string> tables;
  store->GetFileNames(".dat", tables);
  // Sorting makes the output order independent of the listing order.
  std::sort(tables.begin(), tables.end());
  // A table password, when given, overrides the container password for tables.
  const std::string password = o.has_table_password ? o.table_password : o.password;
  for (const std::string& t : tables) {
    const vel::TvlTableCheckReport r = vel::CheckTable(*store, t, password, o.deep);
    for (const std::string& e : r.Errors)
      std::printf("error: table %s: %s\n", t.c_str(), e.c_str());
    for (const std::string& w : r.Warnings) {
      std::printf("warning: table %s: %s\n", t.c_str(), w.c_str());
    }
    std::printf("table %s: %lld records, %lld indexes, %lld BLOB values%s: %s\n", t.c_str(),
                static_cast<long long>(r.Records), static_cast<long long>(r.Indexes),
                static_cast<long long>(r.BlobValues), o.deep ? " (deep)" : "",
                r.Ok() ? "ok" : "DAMAGED");
    // Checking goes on after a damaged table, so every table is reported.
    ok = ok && r.Ok();
  }
  std::printf("%s: %zu tables: %s\n", path.c_str(), tables.size(), ok ? "ok" : "DAMAGED");
  return ok ? 0 : 1;
}

}  // namespace veltool
