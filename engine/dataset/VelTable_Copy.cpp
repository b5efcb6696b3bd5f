// Import from another dataset and restructure: both make a new table and
// copy records into it field by field.
#include <algorithm>

#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Field.h"
#include "engine/platform/Stream.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/VlmException.h"
#include "engine/values/VlmValue.h"

namespace vel {

namespace {

// ImportTable cuts longer source field names to this length, logs the cut and makes the import
// report false.
constexpr size_t kMaxFieldName = 253;

// Holds a database use reason for a scope.
class TUseReason {
 public:
  // The reason is set as soon as the object is built, so the busy test that follows already sees
  // this dataset as a user; the destructor clears the same reason on every way out of the scope,
  // including exceptions.
  TUseReason(TVelDataset& ds, int reason) : ds_(ds), reason_(reason) {
    ds_.SetDatabaseUse(reason_, true);
  }
  ~TUseReason() {
    // Errors from clearing the reason are swallowed, because a destructor that throws while
    // another exception is unwinding ends the program.
    try {
      ds_.SetDatabaseUse(reason_, false);
    } catch (...) {
    }
  }
  // A copy would clear the same reason a second time, so copying is disabled.
  TUseReason(const TUseReason&) = delete;
  TUseReason& operator=(const TUseReason&) = delete;

 private:
  TVelDataset& ds_;
  int reason_;
};

// Compares the enum's numeric value against the range 15 to 21, bounds included; CopyValue and
// CopyRecordFrom use the result to decide whether a value travels through a BLOB stream.
bool IsLargeObjectType(TFieldType t) {
  const int code = static_cast<int>(t);
  return code >= 15 && code <= 21;
}

// Checks fixed bytes at fixed offsets in the first ten bytes, so data shorter than ten bytes never
// qualifies; ImportTable applies it to the first source record's BLOBs.
bool IsStreamGraphic(const std::vector<uint8_t>& data) {
  return data.size() >= 10 && data[0] == 1 && data[1] == 0 && data[2] == 0 && data[3] == 1 &&
         data[8] == 'B' && data[9] == 'M';
}

// Reads the whole BLOB from offset zero; when the dataset gives no stream, the result is an empty
// vector.
std::vector<uint8_t> ReadBlob(TDataSet& ds, TField* field) {
  std::unique_ptr<TStream> in = ds.CreateBlobStream(field, TBlobStreamMode::bmRead);
  if (!in) return {};
  in->SetPosition(0);
  return in->ReadRest();
}

// The size is set to zero before writing, so a shorter value leaves no tail of the old one; empty
// data writes nothing and leaves an empty BLOB.
void WriteBlob(TDataSet& ds, TField* field, const std::vector<uint8_t>& data) {
  std::unique_ptr<TStream> out = ds.CreateBlobStream(field, TBlobStreamMode::bmWrite);
  out->SetSize(0);
  if (!data.empty()) out->Write(data.data(), static_cast<int64_t>(data.size()));
}

// These three types get a range check through ConvertValueForStore before a store, so CopyValue
// refuses a value the column cannot hold instead of storing it.
bool IsNarrowInteger(TFieldType t) {
  return t == TFieldType::ftSmallint || t == TFieldType::ftWord || t == TFieldType::ftInteger;
}

bool IsTextType(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftMemo ||
         t == TFieldType::ftFmtMemo;
}

// Copies one non-NULL value by the given type: as text, integer, float,
// date-time, raw bytes or BLOB stream.
void CopyValue(TDataSet& from, TField* src, TDataSet& to, TField* dst, TFieldType by) {
  using enum TFieldType;
  // by is the type chosen by CopyRecordFrom: the source's type on restructure and the
  // destination's type on import.
  switch (by) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideString:
      // Text going into a large-object field that is not a text type is written as the raw bytes
      // of its string form.
      if (IsLargeObjectType(dst->DataType()) && !IsTextType(dst->DataType())) {
        const std::string text = src->AsString();
        WriteBlob(to, dst, std::vector<uint8_t>(text.begin(), text.end()));
      } else if (by == ftWideString && dst->DataType() == ftWideString &&
                 src->DataType() == ftWideString) {
        // A wide string copied into a wide string keeps its wide value and does not pass through
        // AsString.
        static_cast<TWideStringField*>(dst)->SetAsWideString(
            static_cast<TWideStringField*>(src)->AsWideString());
      } else {
        if (IsNarrowInteger(dst->DataType())) {
          // Text that is no number of the column's range is refused (2093).
          TVlmValue v;
          // The converted v is thrown away; the call serves only as a check that throws before dst
          // is written.
          v.SetString(src->AsString());
          ConvertValueForStore(v, dst->DataType());
        }
        dst->SetAsString(src->AsString());
      }
      break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
      if (IsNarrowInteger(dst->DataType())) {
        // A column made narrower refuses a value it cannot hold (2093): the
        // rebuild fails and the table stays as it was.
        TVlmValue v;
        // v exists only for the range check against the destination type; the value is then stored
        // as a 64-bit integer read from src.
        SetWrapped(v, src->DataType(), src->AsLargeInt());
        ConvertValueForStore(v, dst->DataType());
        dst->SetAsLargeInt(src->AsLargeInt());
      } else if (by == ftLargeint) {
        // A ftLargeint value is copied with all 64 bits; narrower integer types are copied through
        // AsInteger.
        dst->SetAsLargeInt(src->AsLargeInt());
      } else {
        dst->SetAsInteger(src->AsInteger());
      }
      break;
    case ftBoolean:
      dst->SetAsBoolean(src->AsBoolean());
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      dst->SetAsFloat(src->AsFloat());
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      dst->SetAsDateTime(src->AsDateTime());
      break;
    case ftBytes:
      // Byte fields are copied through their string form.
      dst->SetAsString(src->AsString());
      break;
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: {
      const std::vector<uint8_t> data = ReadBlob(from, src);
      // When the destination is not a large-object type, the BLOB bytes are stored as a string
      // holding those same bytes.
      if (IsLargeObjectType(dst->DataType())) {
        WriteBlob(to, dst, data);
      } else {
        dst->SetAsString(std::string(data.begin(), data.end()));
      }
      break;
    }
    default:
      // Any type not listed above is copied through its text form.
      dst->SetAsString(src->AsString());
      break;
  }
}

// Name lookup ignoring case; CopyRecordFrom uses it to tell a renamed field from one that still
// exists in the source.
bool HasName(const TFieldDefs& defs, const std::string& name) {
  return std::any_of(defs.begin(), defs.end(),
                     [&](const TFieldDef& d) { return SameText(d.Name, name); });
}

}  // namespace

void TVelTable::CopyRecordFrom(TDataSet& source, bool restructure) {
  const TFieldDefs& src_defs = source.FieldDefs();
  const std::vector<TField*>& src_fields = source.Fields();
  // The loop goes by position, so that on restructure index i also names the slot the field held
  // in the old layout.
  for (size_t i = 0; i < src_fields.size(); ++i) {
    TField* src = src_fields[i];
    // Only data fields are copied; calculated and lookup fields hold no stored value.
    if (src->FieldKind() != TFieldKind::fkData) continue;
    TField* dst = FindField(src->FieldName());
    // Example: old field 3 is named Qty and new field 3 is Quantity with the same type, and no old
    // definition is named Quantity; FindField finds nothing, the position match picks Quantity,
    // and the data survives the rename.
    if (restructure && dst == nullptr && i < Fields().size()) {
      // A field renamed at the same position keeps its data.
      TField* same_place = Fields()[i];
      if (!HasName(src_defs, same_place->FieldName()) &&
          same_place->DataType() == src->DataType()) {
        dst = same_place;
      }
    }
    // A NULL source value leaves the freshly inserted field as Insert set it; a source field with
    // no match is dropped.
    if (dst == nullptr || dst->FieldKind() != TFieldKind::fkData || src->IsNull()) continue;
    // Identifier fields are written with id writes enabled for just this one store; the flag is
    // reset on the normal path and on the exception path alike.
    if (dst->DataType() == TFieldType::ftAutoInc) {
      const int32_t id = src->AsInteger();
      // On restructure, an identifier copied from an autoincrement source field is also passed to
      // SetNextRecordId before the write.
      if (restructure && src->DataType() == TFieldType::ftAutoInc) {
        SetNextRecordId(static_cast<uint32_t>(id));
      }
      SetAllowIdWrite(true);
      try {
        dst->SetAsInteger(id);
      } catch (...) {
        SetAllowIdWrite(false);
        throw;
      }
      SetAllowIdWrite(false);
      continue;
    }
    // Restructure reads each value by its own source type; import goes by the destination type
    // that ImportTable mapped, for example a ftBCD source field created as ftFloat.
    const TFieldType by = restructure ? src->DataType() : dst->DataType();
    if (!restructure && IsLargeObjectType(by) && !IsLargeObjectType(src->DataType())) {
      // Only a BLOB field of the source fills a BLOB field by stream.
      dst->SetAsString(src->AsString());
      continue;
    }
    CopyValue(source, src, *this, dst, by);
  }
}

// The session lock, the active-table check and the busy test all come before any definition is
// cleared, so a table that is open or in use is left untouched.
bool TVelTable::ImportTable(TDataSource* source, const TIndexDefs* index_defs, std::string& log) {
  TVelSessionLock lock(DatasetSession());
  if (Active()) throw Exception("Error in TVelDataset.InternalImportTable - table is opened.");
  TUseReason use(*this, kUseMaintenance);
  // The whole import is one unit: a crash leaves the table as it was.
  TvlUnit unit(DatabaseManager());
  // The manager is taken only so the busy test can run and is released at once; CreateTable and
  // Open further down get their own.
  vlReleaseDataManager(BusyTestedDataManager("TVelDataSet.InternalImportTable"));
  log.clear();
  bool result = true;
  if (source == nullptr)
    throw Exception("Error in TVelDataset.ImportTable - dataSource 0 pointer.");
  TDataSet* src = source->DataSet();
  if (src == nullptr) throw Exception("Error in TVelDataset.ImportTable - dataSet 0 pointer.");
  // A source that was inactive is opened here and stays open after the import.
  if (!src->Active()) src->Open();
  if (src->FieldDefs().empty()) {
    throw Exception("Error in TVelDataset.ImportTable - dataSet.FieldDefs 0 pointer.");
  }
  // This table's definitions are rebuilt from the source's, so both lists are emptied first.
  Close();
  FieldDefs().clear();
  IndexDefs().clear();

  using enum TFieldType;
  std::vector<std::string> skipped;
  std::string auto_inc_name;
  for (const TFieldDef& sd : src->FieldDefs()) {
    TFieldDef d;
    d.Name = sd.Name;
    if (d.Name.size() > kMaxFieldName) {
      d.Name.resize(kMaxFieldName);
      log += "Field name longer than " + std::to_string(kMaxFieldName) +
             " chars is not supported! FieldName = " + d.Name + " is truncated.\r\n";
      result = false;
    }
    d.Required = sd.Required;
    // Each source type maps to a type this table stores: fixed char becomes string, BCD becomes
    // float, and the OLE and typed binary types become plain BLOB. Any type that is not listed is
    // logged and skipped, and its name is remembered for the index check.
    switch (sd.DataType) {
      case ftString:
      case ftFixedChar:
        d.DataType = ftString;
        d.Size = sd.Size;
        break;
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftBoolean:
      case ftLargeint:
      case ftDate:
      case ftTime:
      case ftDateTime:
      case ftBlob:
      case ftMemo:
      case ftGraphic:
      case ftFmtMemo:
        d.DataType = sd.DataType;
        break;
      case ftBCD:
        d.DataType = ftFloat;
        break;
      case ftAutoInc:
        d.DataType = ftAutoInc;
        auto_inc_name = d.Name;
        break;
      case ftParadoxOle:
      case ftDBaseOle:
      case ftTypedBinary:
        d.DataType = ftBlob;
        break;
      case ftWideString:
      case ftFloat:
      case ftCurrency:
      case ftBytes:
        d.DataType = sd.DataType;
        d.Size = sd.Size;
        break;
      default:
        log += "Field type not supported! FieldName = " + sd.Name + ". Field skipped.\r\n";
        skipped.push_back(sd.Name);
        result = false;
        continue;
    }
    FieldDefs().push_back(d);
  }
  if (FieldDefs().empty()) {
    log += "All fields in table were skipped, so table is also skipped.\r\n";
    throw Exception("Cannot create table without fields");
  }
  if (index_defs != nullptr) {
    for (const TIndexDef& id : *index_defs) {
      if (id.Name.empty()) continue;
      const std::string fields = LowerCase(id.Fields);
      // An index is dropped when any skipped field's lowercased name occurs anywhere inside its
      // lowercased field list.
      const bool uses_skipped = std::any_of(skipped.begin(), skipped.end(), [&](const auto& n) {
        return fields.find(LowerCase(n)) != std::string::npos;
      });
      if (uses_skipped) {
        log += "Index contains skipped field! IndexName = " + id.Name + ". Index skipped.\r\n";
        continue;
      }
      TIndexDef d = id;
      // Only the primary, unique, descending and case-insensitive options are carried over to the
      // new index definitions.
      d.Options = id.Options & (ixPrimary | ixUnique | ixDescending | ixCaseInsensitive);
      IndexDefs().push_back(d);
    }
  }
  try {
    // A failure to create or to open the table ends the import with false and a log line; nothing
    // is thrown.
    CreateTable();
  } catch (const std::exception&) {
    log += "\r\nTable cannot be created!\r\n";
    return false;
  }
  try {
    Open();
  } catch (const std::exception&) {
    log += "\r\nTable cannot be opened!\r\n";
    return false;
  }

  // BLOB fields whose first value is a stored picture become graphic fields.
  src->First();
  bool graphic_changed = false;
  // Only the first source record is inspected; with an empty source every BLOB field keeps its
  // type.
  if (!src->Eof()) {
    for (TField* sf : src->Fields()) {
      if (!IsLargeObjectType(sf->DataType()) || sf->FieldKind() != TFieldKind::fkData) continue;
      const int n = DataManager()->InternalGetFieldNo(sf->FieldName(), false);
      if (n < 0 || !IsStreamGraphic(ReadBlob(*src, sf))) continue;
      DataManager()->SetBlobFieldType(n, ftGraphic);
      graphic_changed = true;
    }
  }
  if (graphic_changed) {
    // The changed field types are saved to the table header, and the table is reopened so that its
    // fields come back as ftGraphic.
    DataManager()->SaveTableHeaders();
    Close();
    Open();
  }

  SetProgress(TvlProgressProcess::vlppImport, 0);
  const int32_t count = src->RecordCount();
  // Progress per record is 100 divided by the count, so 400 records give 0.25 each; an empty
  // source gets a tiny nonzero step.
  const double step = count == 0 ? 1e-6 : 100.0 / count;
  TField* src_auto_inc = nullptr;
  for (TField* sf : src->Fields()) {
    if (sf->DataType() == ftAutoInc) src_auto_inc = sf;
  }
  // Each record is inserted and posted on its own, so one failing record is logged and the loop
  // goes on with the next.
  for (src->First(); !src->Eof(); src->Next()) {
    DoProgress(PercentDone());
    try {
      Insert();
      CopyRecordFrom(*src, false);
      // Before Post, the source's autoincrement value is also handed to SetNextRecordId.
      if (src_auto_inc != nullptr && !src_auto_inc->IsNull()) {
        SetNextRecordId(static_cast<uint32_t>(src_auto_inc->AsInteger()));
      }
      Post();
      AddPercentDone(step);
    } catch (const std::exception&) {
      log += "Insert records error, record number = !" + std::to_string(src->RecNo()) + "\r\n";
      result = false;
      // After a failure the half-filled record is posted if possible and cancelled otherwise, so
      // the next Insert starts from browse state.
      try {
        Post();
      } catch (const std::exception&) {
        Cancel();
      }
    }
  }
  DoProgress(100);
  return result;
}

void TVelTable::RestructureTable(bool encrypted, const std::string& password,
                                 TCompressionLevel blob_compression, int32_t blob_block_size) {
  TVelSessionLock lock(DatasetSession());
  if (Active()) throw Exception("Error in TVelDataset.InternalRestructureTable - table is opened.");
  TUseReason use(*this, kUseMaintenance);
  // The whole restructure is one unit: a crash leaves the old table or the
  // new one, never the backup.
  TvlUnit unit(DatabaseManager());
  vlReleaseDataManager(BusyTestedDataManager("TVelDataSet.InternalRestructureTable"));
  const std::string table = TableName();

  // The old table moves aside under a free backup name.
  TVelTable backup;
  // backup is a second dataset on the same database and session; once the rename is done it reads
  // the old rows under their new name.
  backup.SetDatabaseName(DatabaseName());
  backup.SetDatabaseFileName(DatabaseFileName());
  backup.SetSessionName(SessionName());
  backup.SetInMemory(InMemory());
  backup.SetCacheEnabled(CacheEnabled());
  backup.SetNoProgressWindow(NoProgressWindow());
  std::string backup_name = table + "_backup";
  backup.SetTableName(backup_name);
  // Tries the names table_backup, table_backup0, table_backup1 and so on, until no table exists
  // under the name.
  for (int n = 0; backup.Exists(); ++n) {
    backup_name = table + "_backup" + std::to_string(n);
    backup.SetTableName(backup_name);
  }

  // The targets and the old settings are saved before the rename, because FieldDefs is cleared and
  // the settings are replaced below.
  const TFieldDefs new_fields = TargetFieldDefs();
  const TIndexDefs new_indexes = TargetIndexDefs();
  const bool old_encrypted = Encrypted();
  const std::string old_password = Password();
  const TCompressionLevel old_compression = BLOBCompression();
  const int32_t old_block_size = BLOBBlockSize();
  FieldDefs().clear();
  IndexDefs().clear();
  RenameTable(backup_name, true);
  backup.SetPassword(old_password);
  try {
    // Opening the backup with the old password is the first step that can fail after the rename;
    // on failure the rename is undone and the name restored before the error goes on.
    backup.Open();
  } catch (...) {
    backup.Close();
    backup.RenameTable(table, true);
    SetTableName(table);
    throw;
  }

  // Puts everything back: the new table (whatever of it exists) goes, the
  // backup takes the table's name again, this dataset its old settings.
  auto roll_back = [&]() {
    // Cleanup errors are ignored here, so the backup is still renamed back and the old settings
    // are still restored.
    try {
      Close();
      backup.Close();
      SetTableName(table);
      if (Exists()) DeleteTable();
    } catch (...) {
    }
    backup.RenameTable(table, true);
    SetTableName(table);
    SetEncrypted(old_encrypted);
    SetPassword(old_password);
    SetBLOBCompression(old_compression);
    SetBLOBBlockSize(old_block_size);
  };

  backup.TargetFieldDefs() = new_fields;
  backup.TargetIndexDefs() = new_indexes;
  FieldDefs() = new_fields;
  // Index definitions whose names start with '@' are not created on the new table.
  for (const TIndexDef& d : new_indexes) {
    if (d.Name.empty() || d.Name[0] != '@') IndexDefs().push_back(d);
  }
  try {
    SetTableName(table);
    SetBLOBBlockSize(blob_block_size);
    SetEncrypted(encrypted);
    SetPassword(password);
    SetBLOBCompression(blob_compression);
    CreateTable();
    Open();
  } catch (const std::exception& e) {
    // Any failure while creating or opening the new table puts everything back, and the error is
    // rethrown with a prefix.
    roll_back();
    throw Exception(std::string("Error in TVelDataset.RestructureTable - ") + e.what());
  }

  try {
    SetProgress(TvlProgressProcess::vlppRestructure, 0);
    const int32_t count = backup.RecordCount();
    const double step = count == 0 ? 1e-6 : 100.0 / count;
    // Every backup record is copied in restructure mode, so renamed fields are matched by
    // position; the first error stops the whole rebuild.
    for (backup.First(); !backup.Eof(); backup.Next()) {
      DoProgress(PercentDone());
      Insert();
      CopyRecordFrom(backup, true);
      Post();
      AddPercentDone(step);
    }
    Close();
    backup.Close();
  } catch (const std::exception& e) {
    try {
      // A pending insert is cancelled before roll_back closes this dataset.
      if (State() != TDataSetState::dsBrowse && Active()) Cancel();
    } catch (...) {
    }
    roll_back();
    // A value the new layout cannot hold keeps its own error (2093).
    if (dynamic_cast<const VlmException*>(&e) != nullptr) throw;
    throw Exception(std::string("Error in TVelDataset.RestructureTable - error while saving data. "
                                "Restructure aborted. ") +
                    e.what());
  }
  // The backup is deleted only after every record is copied and both datasets are closed.
  backup.DeleteTable();
  DoProgress(100);
}

}  // namespace vel
