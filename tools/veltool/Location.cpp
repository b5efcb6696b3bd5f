/*
 * Opens the database a veltool command works on: a directory of table files or a container file,
 * which may be created. The Location constructor validates the path and access, asks for a missing
 * password and opens the database. An open failure becomes a Failure with a readable message. Bind
 * and Open then attach tables to it, asking once for a table password when needed. The destructor
 * closes the database and removes a created container if discard_ is set. The file also holds
 * table-name validation, wrong-password detection, a terminal progress bar and an engine
 * start/stop scope.
 */
#include "tools/veltool/Location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/components/VelEngine.h"
#include "engine/files/PageFileManager.h"
#include "engine/platform/Exception.h"
#include "tools/veltool/Messages.h"
#include "tools/veltool/Password.h"

namespace veltool {

namespace {

// File names are at most 255 bytes; the longest extension is ".dat".
constexpr size_t kMaxTableName = 251;

// Every part of a container chain that exists: FILE and FILE followed by
// digits were made by one creation.
void RemoveContainer(const std::string& path) {
  ::unlink(path.c_str());
  // Removes FILE1, FILE2 … in turn and stops at the first that does not exist.
  for (int i = 1; i < 1000; ++i) {
    if (::unlink((path + std::to_string(i)).c_str()) != 0) break;
  }
}

}  // namespace

void CheckTableName(const std::string& name) {
  // std::string("/\\\0", 3) keeps the NUL in the set of rejected characters; a plain C string
  // would end before it.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    throw Failure{"invalid table name \"" + name + "\""};
  }
  // 251 is 255 minus the 4 bytes of ".dat".
  if (name.size() > kMaxTableName) {
    throw Failure{"table name is " + std::to_string(name.size()) + " bytes long, at most " +
                  std::to_string(kMaxTableName) + " are allowed"};
  }
}

bool IsWrongPassword(const std::exception& e) {
  const auto* engine = dynamic_cast<const vel::Exception*>(&e);
  // The failure cause is checked first, then the message is searched for the listed substrings.
  if (engine != nullptr && engine->Cause() == vel::TFailureCause::fcWrongPassword) return true;
  const std::string m = e.what();
  return m.find("nvalid password") != std::string::npos ||
         m.find("navlid password") != std::string::npos ||
         m.find("no password specified") != std::string::npos;
}

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)) {
  // The bar is drawn only when stderr is a terminal.
  shown_ = isatty(STDERR_FILENO) != 0;
}

void ProgressBar::Update(double percent) {
  if (!shown_) return;
  const int p = std::clamp(static_cast<int>(percent), 0, 100);
  // Redraws only when the whole percentage changes.
  if (p == last_) return;
  last_ = p;
  // The bar is 30 characters wide: 45% gives 45*30/100 = 13 '#' and 17 '.'.
  const int filled = p * 30 / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
               std::string(30 - filled, '.').c_str(), p);
  std::fflush(stderr);
  active_ = true;
}

void ProgressBar::Done() {
  // A newline is printed only if a bar was drawn, so the next output starts on a fresh line.
  if (active_) std::fprintf(stderr, "\n");
  active_ = false;
}

// The engine is started for the scope's lifetime and stopped in the destructor.
EngineScope::EngineScope() { vel::vlEngineStart(); }
EngineScope::~EngineScope() { vel::vlEngineStop(); }

Location::Location(const std::string& path, Options& o, Access access) : path_(path) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const bool write = access != Access::kRead;
  // A directory is named by its real absolute path.
  if (exists && S_ISDIR(st.st_mode)) {
    if (write) {
      RequireWritable(path);
    } else {
      RequireReadable(path);
    }
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) throw Failure{"cannot use directory " + path};
    db_.SetDatabaseName(real);
    std::free(real);
    directory_ = true;
  } else {
    if (!exists) {
      // A missing path is allowed only with create access.
      if (access != Access::kCreate) throw Failure{"not found: " + path};
      const size_t slash = path.rfind('/');
      // The parent is "a/" for "a/b.db" and "." for "b.db". It must be writable and searchable to
      // create the file there.
      const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
      if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        // errno from access separates a missing parent directory from missing permission.
        throw Failure{(errno == ENOENT || errno == ENOTDIR ? "not found: " + dir
                                                           : "permission denied: " + path)};
      }
    } else {
      if (write) {
        RequireWritable(path);
      } else {
        RequireReadable(path);
      }
      if (!vel::TPageFileManager::IsContainerFile(path)) {
        throw Failure{path + " is not a database container or directory"};
      }
    }
    db_.SetDatabaseName("veltool");
    db_.SetDatabaseFileName(path);
    // A password is asked for only when an existing container is encrypted and none was given.
    if (exists && vel::TPageFileManager::IsContainerEncrypted(path) && !o.has_password) {
      o.has_password = AskPassword(path, o.password);
    }
    db_.SetPassword(o.password);
    if (!exists) {
      // The length is checked before anything is created on disk.
      if (o.password.size() > vel::kMaxPasswordLength) {
        throw UsageError("a container password has at most " +
                         std::to_string(vel::kMaxPasswordLength) + " characters");
      }
      created_ = true;
      try {
        db_.CreateDatabase();
      } catch (const std::exception& e) {
        // A failed creation removes any container parts it left before reporting.
        RemoveContainer(path);
        throw Failure{Explain(e, path, "cannot create " + path)};
      }
    }
  }
  // Write and create access open read-write; read access opens read-only.
  db_.SetReadOnly(!write);
  try {
    db_.Open();
  } catch (const std::exception& e) {
    if (IsWrongPassword(e)) {
      throw Failure{(o.password.empty() ? "missing password for " : "wrong password for ") + path};
    }
    throw Failure{Explain(e, path, "cannot open " + path)};
  }
  // Another process writing the container makes this opening read-only.
  if (write && db_.ReadOnly()) throw Failure{"database " + path + " is in use by another process"};
  // The table password defaults to the container password.
  password_ = o.has_table_password ? o.table_password : o.password;
  // Either password counts as given, and a given password means Open will not prompt.
  table_password_given_ = o.has_table_password || o.has_password;
}
Location::~Location() {
  try {
    // Close failures are swallowed because a destructor must not throw.
    db_.Close();
  } catch (...) {
  }
  // discard_ removes the container chain after closing.
  if (discard_) RemoveContainer(path_);
}
void Location::Bind(vel::TVelTable& t, const std::string& table) {
  CheckTableName(table);
  t.SetDatabaseName(db_.DatabaseName());
  t.SetTableName(table);
  t.SetPassword(password_);
}

void Location::Open(vel::TVelTable& t, bool read_only) {
  t.SetReadOnly(read_only);
  // A prompt happens at most once, on the first wrong-password failure and only when no password
  // was given. A second failure or a declined prompt ends in Failure.
  for (int attempt = 0;; ++attempt) {
    try {
      t.Open();
      break;
    } catch (const std::exception& e) {
      if (!IsWrongPassword(e)) throw Failure{Explain(e, "table " + t.TableName())};
      if (attempt == 0 && !table_password_given_) {
        std::string pw;
        if (AskPassword("table " + t.TableName(), pw)) {
          password_ = pw;
          table_password_given_ = true;
          t.SetPassword(pw);
          continue;
        }
      }
      throw Failure{
          (table_password_given_ ? "wrong password for table " : "missing password for table ") +
          t.TableName() + " (give --password or --table-password)"};
    }
  }
  // If the engine opened the table read-only although write access was requested, the table is
  // closed again and the command fails.
  if (!read_only && t.ReadOnly()) {
    t.Close();
    throw Failure{"table " + t.TableName() + " is in use by another process"};
  }
}

// Opens for writing and closes at once, to check the table can be written.
void Location::Probe(vel::TVelTable& t) {
  Open(t, false);
  t.Close();
}

}  // namespace veltool
