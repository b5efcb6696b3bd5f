#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/files/AbstractFile.h"

namespace vel {

class TAbstractPlainFileSystem;

// The table-file operations that table storage uses to reach the files of
// one database location. A store mode of 0 means the location's own mode.
// The operations are written once here over the store a location gives for a
// mode: the database manager gives its stores for real databases;
// TvlStoreLocation is the plain location over the store registry.
class TvlTableFileProvider {
 public:
  virtual ~TvlTableFileProvider() = default;

  // Identifies the location (table data managers are shared per location).
  virtual std::string LocationPath() const = 0;
  virtual uint8_t LocationStoreMode() const = 0;

  // The file belongs to its store; give it back with CloseTableFile. The
  // first opening of a table file in the memory store of a location stored
  // elsewhere starts as a copy of the stored file.
  // (Virtual so that a test layer can wrap a location and inject faults.)
  virtual TAbstractFile* OpenTableFile(const std::string& name, uint8_t store_mode, bool read_only,
                                       bool exclusive, bool create);
  virtual void CloseTableFile(TAbstractFile* file);
  virtual bool TableFileExists(const std::string& name, uint8_t store_mode);
  virtual bool DeleteTableFile(const std::string& name, uint8_t store_mode);
  virtual bool RenameTableFile(const std::string& old_name, const std::string& new_name,
                               uint8_t store_mode);
  // Copies an in-memory table file into the location's own store; false when
  // it could not be copied (both files are closed either way).
  virtual bool SaveTableFile(const std::string& name);

  // Units of work on the location's own store (see TAbstractPlainFileSystem).
  virtual void BeginUnit() {}
  virtual void EndUnit(bool /*commit*/) {}
  // Whether a transaction of this process holds the location's own store
  // (nobody else writes it until the transaction ends). Takes no lock.
  virtual bool TransactionHeld() const { return false; }

 protected:
  // The store holding a mode's files (0: the location's own); raises when it
  // cannot be had.
  virtual TAbstractPlainFileSystem* StoreFor(uint8_t store_mode) = 0;
  // The mode a requested one stands for.
  virtual uint8_t EffectiveMode(uint8_t store_mode) const {
    return store_mode == 0 ? LocationStoreMode() : store_mode;
  }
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
