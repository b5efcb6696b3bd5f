#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel {

class TAbstractPlainFileSystem;

// The result of checking one table's files.
struct TvlTableCheckReport {
  std::vector<std::string> Errors;    // damage: data would be wrong or lost
  std::vector<std::string> Warnings;  // mended by the next opening for writing
  int64_t Records = 0;
  int64_t Indexes = 0;
  int64_t BlobValues = 0;
  bool Ok() const { return Errors.empty(); }
};

// Reads the files of `table` from `store` (read-only, without a data manager)
// and checks them against each other:
// - <table>.dat: header and field headers readable and consistent, the file
//   long enough for RecordCount records, record identifiers unique, not zero
//   and not above LastID; in encrypted tables (given the password) every
//   record deciphers to its checksum;
// - <table>.idx: every index definition readable and naming existing,
//   indexable fields; when the lists are current (same ChangeCount), every
//   list holds each record exactly once, in key order, with no equal keys in
//   a unique index;
// - <table>.bif/.bdf: the BLOB headers decompress and count the table's
//   records, every block run lies inside the data file and no block belongs
//   to two values or to a value and the free list; with `deep`, every value
//   is read, deciphered, decompressed and compared with its checksum.
// Problems name the record (its number and identifier) and the field or
// index. A stale index file is a warning: the engine rebuilds it.
TvlTableCheckReport CheckTable(TAbstractPlainFileSystem& store, const std::string& table,
                               const std::string& password, bool deep);

}  // namespace vel
