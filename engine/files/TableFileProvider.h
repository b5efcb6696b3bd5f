#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/files/AbstractFile.h"

namespace vel {

// The table-file operations that table storage uses to reach the files of
// one database location. A store mode of 0 means the location's own mode.
// The database manager implements it for real databases; TvlStoreLocation is
// the plain implementation over the store registry.
class TvlTableFileProvider {
 public:
  virtual ~TvlTableFileProvider() = default;

  // Identifies the location (table data managers are shared per location).
  virtual std::string LocationPath() const = 0;
  virtual uint8_t LocationStoreMode() const = 0;

  // The file belongs to its store; give it back with CloseTableFile.
  virtual TAbstractFile* OpenTableFile(const std::string& name, uint8_t store_mode, bool read_only,
                                       bool exclusive, bool create) = 0;
  virtual void CloseTableFile(TAbstractFile* file) = 0;
  virtual bool TableFileExists(const std::string& name, uint8_t store_mode) = 0;
  virtual bool DeleteTableFile(const std::string& name, uint8_t store_mode) = 0;
  virtual bool RenameTableFile(const std::string& old_name, const std::string& new_name,
                               uint8_t store_mode) = 0;
  // Copies an in-memory table file into the location's own store; false when
  // it could not be copied.
  virtual bool SaveTableFile(const std::string& name) = 0;

  // Units of work on the location's own store (see TAbstractPlainFileSystem).
  virtual void BeginUnit() {}
  virtual void EndUnit(bool /*commit*/) {}
};

// One unit of work for the life of the object: it commits when the
// outermost unit ends normally (or, with commit false, leaves the commit to
// a later unit); a unit ended by an exception does not commit. A commit that
// fails raises from the destructor (the change was not made durable).
class TvlUnit {
 public:
  explicit TvlUnit(TvlTableFileProvider* files, bool commit = true)
      : files_(files), commit_(commit), exceptions_(std::uncaught_exceptions()) {
    if (files_) files_->BeginUnit();
  }
  ~TvlUnit() noexcept(false) {
    if (!files_) return;
    if (std::uncaught_exceptions() == exceptions_) {
      files_->EndUnit(commit_);
      return;
    }
    try {
      files_->EndUnit(false);
    } catch (...) {
      // The exception under way tells what went wrong.
    }
  }
  TvlUnit(const TvlUnit&) = delete;
  TvlUnit& operator=(const TvlUnit&) = delete;

 private:
  TvlTableFileProvider* files_;
  bool commit_;
  int exceptions_;
};

}  // namespace vel
