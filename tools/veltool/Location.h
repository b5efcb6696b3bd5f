#pragma once

#include <string>

#include "engine/components/VelDatabase.h"
#include "engine/dataset/VelTable.h"
#include "tools/veltool/Options.h"

namespace veltool {

// Table names become file names: no path may hide in them. Throws Failure.
void CheckTableName(const std::string& name);

// The engine's ways of saying that a password is missing or does not fit.
bool IsWrongPassword(const std::exception& e);

// A progress bar on standard error, drawn only when that is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::string label);
  ~ProgressBar() { Done(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  void Update(double percent);
  void Done();

 private:
  std::string label_;
  bool shown_ = false;
  bool active_ = false;
  int last_ = -1;
};

// The engine runs while the command does.
class EngineScope {
 public:
  EngineScope();
  ~EngineScope();
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;
};

enum class Access { kRead, kWrite, kCreate };

// The database the command works on: a directory of table files or a
// container file. Commands that only read open it read-only; kCreate makes
// a container file that does not exist.
class Location {
 public:
  Location(const std::string& path, Options& o, Access access);
  ~Location();
  Location(const Location&) = delete;
  Location& operator=(const Location&) = delete;

  void Bind(vel::TVelTable& t, const std::string& table);

  // Opens the table; an encrypted table without its password asks for it on
  // the terminal. A table another process writes is refused for changes.
  void Open(vel::TVelTable& t, bool read_only);

  // Opens the table for writing and closes it again: the password fits and
  // nobody else writes it, before a maintenance operation starts.
  void Probe(vel::TVelTable& t);

  // A container this command made goes again when the command fails.
  void DiscardIfCreated() { discard_ = created_; }
  vel::TVelDatabase& Database() { return db_; }
  bool IsDirectory() const { return directory_; }
  bool Created() const { return created_; }
  const std::string& Path() const { return path_; }

 private:
  vel::TVelDatabase db_;
  std::string path_;
  std::string password_;
  bool table_password_given_ = false;
  bool directory_ = false;
  bool created_ = false;
  bool discard_ = false;
};

}  // namespace veltool
