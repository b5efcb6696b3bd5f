// The table commands of veltool: list, describe, create, import and export
// tables, manage their indexes, empty and drop them.
#include "tools/veltool/TableCommands.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec/Base64.h"
#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/files/PageFileManager.h"
#include "engine/platform/Field.h"
#include "engine/platform/Stream.h"
#include "engine/platform/UnicodeCase.h"
#include "tools/veltool/Csv.h"
#include "tools/veltool/Options.h"
#include "tools/veltool/Password.h"

namespace veltool {

using vel::TFieldType;

namespace {

// A failure the command reports as it stands and exits with status 1.
struct Failure {
  std::string message;
};

struct TypeName {
  const char* name;
  TFieldType type;
  bool sized;
};

constexpr TypeName kTypes[] = {
    {"string", TFieldType::ftString, true},      {"widestring", TFieldType::ftWideString, true},
    {"smallint", TFieldType::ftSmallint, false}, {"integer", TFieldType::ftInteger, false},
    {"word", TFieldType::ftWord, false},         {"largeint", TFieldType::ftLargeint, false},
    {"boolean", TFieldType::ftBoolean, false},   {"float", TFieldType::ftFloat, false},
    {"currency", TFieldType::ftCurrency, false}, {"date", TFieldType::ftDate, false},
    {"time", TFieldType::ftTime, false},         {"datetime", TFieldType::ftDateTime, false},
    {"bytes", TFieldType::ftBytes, true},        {"autoinc", TFieldType::ftAutoInc, false},
    {"blob", TFieldType::ftBlob, false},         {"memo", TFieldType::ftMemo, false},
    {"graphic", TFieldType::ftGraphic, false},   {"fmtmemo", TFieldType::ftFmtMemo, false},
};

std::string TypeText(TFieldType type) {
  for (const TypeName& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "type " + std::to_string(static_cast<int>(type));
}

bool IsBinary(TFieldType t) {
  return t == TFieldType::ftBlob || t == TFieldType::ftGraphic || t == TFieldType::ftBytes;
}

bool IsLob(TFieldType t) {
  return t == TFieldType::ftBlob || t == TFieldType::ftGraphic || t == TFieldType::ftMemo ||
         t == TFieldType::ftFmtMemo;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// Table names become file names: no path may hide in them.
void CheckTableName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    throw Failure{"invalid table name \"" + name + "\""};
  }
}

// A progress bar on standard error, drawn only when that is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::string label) : label_(std::move(label)) {
    shown_ = isatty(STDERR_FILENO) != 0;
  }
  ~ProgressBar() { Done(); }
  void Update(double percent) {
    if (!shown_) return;
    const int p = std::clamp(static_cast<int>(percent), 0, 100);
    if (p == last_) return;
    last_ = p;
    const int filled = p * 30 / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(30 - filled, '.').c_str(), p);
    std::fflush(stderr);
    active_ = true;
  }
  void Done() {
    if (active_) std::fprintf(stderr, "\n");
    active_ = false;
  }

 private:
  std::string label_;
  bool shown_ = false;
  bool active_ = false;
  int last_ = -1;
};

// The database the command works on: a directory of table files or a
// container file.
class Location {
 public:
  Location(const std::string& path, Options& o, bool create) {
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      char* real = realpath(path.c_str(), nullptr);
      if (real == nullptr) throw Failure{"cannot use directory " + path};
      db_.SetDatabaseName(real);
      std::free(real);
    } else {
      if (!exists && !create) throw Failure{"no database " + path};
      if (exists && !vel::TPageFileManager::IsContainerFile(path)) {
        throw Failure{path + " is not a database container or directory"};
      }
      db_.SetDatabaseName("veltool");
      db_.SetDatabaseFileName(path);
      if (exists && vel::TPageFileManager::IsContainerEncrypted(path) && !o.has_password) {
        o.has_password = AskPassword(path, o.password);
      }
      db_.SetPassword(o.password);
      if (!exists) db_.CreateDatabase();
    }
    db_.Open();
    password_ = o.password;
  }
  ~Location() {
    try {
      db_.Close();
    } catch (...) {
    }
  }

  void Bind(vel::TVelTable& t, const std::string& table) {
    CheckTableName(table);
    t.SetDatabaseName(db_.DatabaseName());
    t.SetTableName(table);
    t.SetPassword(password_);
  }
  vel::TVelDatabase& Database() { return db_; }

 private:
  vel::TVelDatabase db_;
  std::string password_;
};

void RequireTable(vel::TVelTable& t) {
  if (!t.Exists()) throw Failure{"no table " + t.TableName()};
}

// Index builds of a table show on the progress bar.
void ShowIndexBuilds(vel::TVelTable& t, std::unique_ptr<ProgressBar>& bar) {
  t.SetNoProgressWindow(true);
  t.OnBuildIndexesProgress = [&bar](vel::TVelDataset& ds, double percent, bool start, bool finish) {
    if (start) bar = std::make_unique<ProgressBar>("indexing " + ds.TableName());
    if (bar) bar->Update(percent);
    if (finish) bar.reset();
  };
}

int Tables(Location& loc) {
  std::vector<std::string> names;
  loc.Database().GetTableNames(names);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    vel::TVelTable t;
    loc.Bind(t, name);
    t.SetReadOnly(true);
    try {
      t.Open();
      std::printf("%-30s %d\n", name.c_str(), t.RecordCount());
      t.Close();
    } catch (const std::exception& e) {
      std::printf("%-30s ? (%s)\n", name.c_str(), e.what());
    }
  }
  return 0;
}

std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int Describe(Location& loc, const std::string& table) {
  vel::TVelTable t;
  loc.Bind(t, table);
  RequireTable(t);
  t.SetReadOnly(true);
  t.Open();
  std::printf("table %s: %d records%s\n", table.c_str(), t.RecordCount(),
              t.Encrypted() ? ", encrypted" : "");
  std::printf("fields:\n");
  for (const vel::TFieldDef& d : t.FieldDefs()) {
    std::string type = TypeText(d.DataType);
    if (d.Size > 0) type += "(" + std::to_string(d.Size) + ")";
    std::string line =
        "  " + Pad(d.Name, 24) + " " + Pad(type, 16) + (d.Required ? " required" : "");
    std::printf("%s\n", Trimmed(line).c_str());
  }
  std::printf("indexes:\n");
  for (const vel::TIndexDef& d : t.IndexDefs()) {
    // The index of a hidden record identifier is not the user's.
    if (t.FindField(d.Fields) == nullptr && !d.Name.empty() && d.Name[0] == '@') continue;
    std::string opts;
    auto add = [&](const std::string& s) { opts += (opts.empty() ? "" : ", ") + s; };
    if (d.Options & vel::ixPrimary) add("primary");
    if (d.Options & vel::ixUnique) add("unique");
    if (!d.DescFields.empty()) add("descending " + d.DescFields);
    if (!d.CaseInsFields.empty()) add("case-insensitive " + d.CaseInsFields);
    std::printf("%s\n",
                Trimmed("  " + Pad(d.Name, 24) + " " + Pad(d.Fields, 24) + " " + opts).c_str());
  }
  t.Close();
  return 0;
}

vel::TFieldDef ParseFieldOption(const std::string& text) {
  // NAME:TYPE[:SIZE][:required]
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() < 2 || parts[0].empty()) {
    throw Failure{"field \"" + text + "\": expected NAME:TYPE[:SIZE][:required]"};
  }
  vel::TFieldDef d;
  d.Name = parts[0];
  const std::string type = vel::LowerCase(parts[1]);
  const TypeName* found = nullptr;
  for (const TypeName& t : kTypes) {
    if (type == t.name) found = &t;
  }
  if (found == nullptr) throw Failure{"field " + d.Name + ": unknown type " + parts[1]};
  d.DataType = found->type;
  size_t next = 2;
  if (found->sized) {
    int size = 0;
    if (parts.size() > 2) {
      const auto r = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), size);
      if (r.ec != std::errc() || r.ptr != parts[2].data() + parts[2].size() || size <= 0) {
        throw Failure{"field " + d.Name + ": bad size " + parts[2]};
      }
      next = 3;
    } else {
      throw Failure{"field " + d.Name + ": " + found->name + " needs a size"};
    }
    d.Size = size;
  }
  for (; next < parts.size(); ++next) {
    if (vel::LowerCase(parts[next]) != "required") {
      throw Failure{"field " + d.Name + ": unknown attribute " + parts[next]};
    }
    d.Required = true;
  }
  return d;
}

vel::TIndexDef MakeIndex(const std::string& name, const std::string& fields, bool unique,
                         bool primary, bool descending, bool case_insensitive) {
  if (name.empty() || fields.empty()) throw Failure{"an index needs a name and fields"};
  vel::TIndexDef d;
  d.Name = name;
  d.Fields = fields;
  if (unique) d.Options |= vel::ixUnique;
  if (primary) d.Options |= vel::ixPrimary | vel::ixUnique;
  if (descending) {
    d.Options |= vel::ixDescending;
    d.DescFields = fields;
  }
  if (case_insensitive) {
    d.Options |= vel::ixCaseInsensitive;
    d.CaseInsFields = fields;
  }
  return d;
}

vel::TIndexDef ParseIndexOption(const std::string& text) {
  // NAME:FIELD[;FIELD...][:unique][:primary][:descending][:case-insensitive]
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() < 2) throw Failure{"index \"" + text + "\": expected NAME:FIELDS[:OPTION...]"};
  bool unique = false, primary = false, desc = false, nocase = false;
  for (size_t i = 2; i < parts.size(); ++i) {
    const std::string o = vel::LowerCase(parts[i]);
    if (o == "unique") {
      unique = true;
    } else if (o == "primary") {
      primary = true;
    } else if (o == "descending") {
      desc = true;
    } else if (o == "case-insensitive") {
      nocase = true;
    } else {
      throw Failure{"index " + parts[0] + ": unknown option " + parts[i]};
    }
  }
  return MakeIndex(parts[0], parts[1], unique, primary, desc, nocase);
}

int Create(Location& loc, const std::string& table, const Options& o) {
  if (o.fields.empty()) throw Failure{"create needs at least one --field"};
  vel::TVelTable t;
  loc.Bind(t, table);
  if (t.Exists()) throw Failure{"table " + table + " exists already (drop it first)"};
  for (const std::string& f : o.fields) t.FieldDefs().push_back(ParseFieldOption(f));
  for (const std::string& i : o.indexes) t.IndexDefs().push_back(ParseIndexOption(i));
  if (o.encrypted) {
    if (o.password.empty()) throw Failure{"--encrypted needs --password"};
    t.SetEncrypted(true);
  }
  t.CreateTable();
  std::printf("created table %s\n", table.c_str());
  return 0;
}

std::string FloatText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::vector<uint8_t> ReadBlob(vel::TVelTable& t, vel::TField* f) {
  return t.CreateBlobStream(f, vel::TBlobStreamMode::bmRead)->ReadRest();
}

CsvValue ExportValue(vel::TVelTable& t, vel::TField* f) {
  const TFieldType type = f->DataType();
  if (IsLob(type)) {
    const std::vector<uint8_t> data = ReadBlob(t, f);
    if (f->IsNull() && data.empty()) return std::nullopt;
    if (IsBinary(type)) return vel::vlBase64Encode(data.data(), data.size());
    return std::string(data.begin(), data.end());
  }
  if (f->IsNull()) return std::nullopt;
  if (type == TFieldType::ftBytes) {
    const std::string raw = f->AsString();
    return vel::vlBase64Encode(raw.data(), raw.size());
  }
  if (type == TFieldType::ftFloat || type == TFieldType::ftCurrency) return FloatText(f->AsFloat());
  return f->AsString();
}

int Export(Location& loc, const std::string& table) {
  vel::TVelTable t;
  loc.Bind(t, table);
  RequireTable(t);
  t.SetReadOnly(true);
  t.Open();
  std::string out;
  const std::vector<vel::TField*>& fields = t.Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    out += (i ? "," : "") + CsvField(fields[i]->FieldName());
  }
  out += "\r\n";
  for (t.First(); !t.Eof(); t.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) out += ',';
      out += CsvField(ExportValue(t, fields[i]));
    }
    out += "\r\n";
    if (out.size() >= (1u << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  t.Close();
  if (std::fflush(stdout) != 0) throw Failure{"cannot write the output"};
  return 0;
}

std::string ReadInput(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot open " + path};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw Failure{"cannot read " + path};
  return ss.str();
}

void ImportValue(vel::TVelTable& t, vel::TField* f, const std::string& v) {
  const TFieldType type = f->DataType();
  if (IsBinary(type)) {
    const auto data = vel::vlBase64Decode(v);
    if (!data) throw vel::Exception("not Base64 data");
    if (type == TFieldType::ftBytes) {
      f->SetAsString(std::string(data->begin(), data->end()));
      return;
    }
    auto s = t.CreateBlobStream(f, vel::TBlobStreamMode::bmWrite);
    s->Write(data->data(), static_cast<int64_t>(data->size()));
    return;
  }
  if (IsLob(type)) {
    auto s = t.CreateBlobStream(f, vel::TBlobStreamMode::bmWrite);
    s->Write(v.data(), static_cast<int64_t>(v.size()));
    return;
  }
  if (type == TFieldType::ftAutoInc) {
    t.SetAllowIdWrite(true);
    try {
      f->SetAsString(v);
    } catch (...) {
      t.SetAllowIdWrite(false);
      throw;
    }
    t.SetAllowIdWrite(false);
    return;
  }
  f->SetAsString(v);
}

int Import(Location& loc, const std::string& table, const std::string& file) {
  const std::vector<CsvRecord> records = ParseCsv(ReadInput(file));
  if (records.empty()) throw Failure{file + ": no header row"};
  const CsvRecord& header = records[0];
  std::vector<std::string> names;
  for (const CsvValue& v : header.Values) {
    if (!v || v->empty()) throw Failure{"line 1: an empty column name"};
    for (const std::string& n : names) {
      if (vel::SameText(n, *v)) throw Failure{"line 1: column " + *v + " appears twice"};
    }
    names.push_back(*v);
  }
  for (size_t r = 1; r < records.size(); ++r) {
    if (records[r].Values.size() != names.size()) {
      throw Failure{"line " + std::to_string(records[r].Line) + ": " +
                    std::to_string(records[r].Values.size()) + " values, the header has " +
                    std::to_string(names.size())};
    }
  }

  vel::TVelTable t;
  loc.Bind(t, table);
  std::unique_ptr<ProgressBar> index_bar;
  ShowIndexBuilds(t, index_bar);
  const bool created = !t.Exists();
  if (created) {
    // Every column a string wide enough for its longest value.
    for (size_t c = 0; c < names.size(); ++c) {
      size_t width = 1;
      for (size_t r = 1; r < records.size(); ++r) {
        const CsvValue& v = records[r].Values[c];
        if (v) width = std::max(width, v->size());  // bytes of UTF-8 text
      }
      t.FieldDefs().push_back({names[c], TFieldType::ftString, static_cast<int32_t>(width), false});
    }
    t.CreateTable();
  }
  std::vector<vel::TField*> targets;
  std::vector<vel::TBookmark> added;
  ProgressBar bar("importing " + table);
  try {
    t.Open();
    for (const std::string& n : names) {
      vel::TField* f = t.FindField(n);
      if (f == nullptr) throw Failure{"line 1: table " + table + " has no field " + n};
      targets.push_back(f);
    }
    const size_t total = records.size() - 1;
    for (size_t r = 1; r < records.size(); ++r) {
      const CsvRecord& rec = records[r];
      t.Append();
      size_t c = 0;
      try {
        for (; c < targets.size(); ++c) {
          if (rec.Values[c]) ImportValue(t, targets[c], *rec.Values[c]);
        }
        t.Post();
      } catch (const std::exception& e) {
        if (t.State() != vel::TDataSetState::dsBrowse) t.Cancel();
        std::string where = "line " + std::to_string(rec.Line);
        if (c < names.size()) where += ", column " + names[c];
        throw Failure{where + ": " + e.what()};
      }
      if (!created) added.push_back(t.GetBookmark());
      bar.Update(100.0 * static_cast<double>(r) / static_cast<double>(total));
    }
    bar.Done();
    t.Close();
  } catch (...) {
    bar.Done();
    // Nothing half-written: a new table goes, an old one loses what was
    // added to it.
    try {
      if (t.Active() && t.State() != vel::TDataSetState::dsBrowse) t.Cancel();
      if (created) {
        t.Close();
        t.DeleteTable();
      } else {
        for (auto it = added.rbegin(); it != added.rend(); ++it) {
          t.GotoBookmark(*it);
          t.Delete();
        }
        t.Close();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "veltool: could not undo the partial import: %s\n", e.what());
    }
    throw;
  }
  std::printf("imported %zu records into %s%s\n", records.size() - 1, table.c_str(),
              created ? " (new table)" : "");
  return 0;
}

int AddIndex(Location& loc, const Options& o) {
  vel::TVelTable t;
  loc.Bind(t, o.args[1]);
  RequireTable(t);
  std::unique_ptr<ProgressBar> bar;
  ShowIndexBuilds(t, bar);
  const vel::TIndexDef d =
      MakeIndex(o.args[2], o.args[3], o.unique, o.primary, o.descending, o.case_insensitive);
  t.AddIndex(d.Name, d.Fields, d.DescFields, d.CaseInsFields, d.Options);
  std::printf("added index %s to %s\n", d.Name.c_str(), o.args[1].c_str());
  return 0;
}

int DropIndex(Location& loc, const std::string& table, const std::string& name) {
  vel::TVelTable t;
  loc.Bind(t, table);
  RequireTable(t);
  t.DeleteIndex(name);
  std::printf("dropped index %s from %s\n", name.c_str(), table.c_str());
  return 0;
}

int Empty(Location& loc, const std::string& table) {
  vel::TVelTable t;
  loc.Bind(t, table);
  RequireTable(t);
  t.EmptyTable();
  std::printf("emptied table %s\n", table.c_str());
  return 0;
}

int Drop(Location& loc, const std::string& table) {
  vel::TVelTable t;
  loc.Bind(t, table);
  RequireTable(t);
  t.DeleteTable();
  std::printf("dropped table %s\n", table.c_str());
  return 0;
}

// Arguments each command takes after the database.
size_t ArgumentCount(std::string_view c) {
  if (c == "tables") return 1;
  if (c == "import" || c == "drop-index") return 3;
  if (c == "add-index") return 4;
  return 2;
}

class EngineScope {
 public:
  EngineScope() { vel::vlEngineStart(); }
  ~EngineScope() { vel::vlEngineStop(); }
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;
};

}  // namespace

bool IsTableCommand(std::string_view c) {
  return c == "tables" || c == "describe" || c == "create" || c == "import" || c == "export" ||
         c == "add-index" || c == "drop-index" || c == "empty" || c == "drop";
}

void PrintTableUsage(std::FILE* out) {
  std::fprintf(
      out,
      "\n"
      "table commands (DB is a container file or a directory of table files):\n"
      "  tables DB                      tables and their record counts\n"
      "  describe DB TABLE              fields, types, sizes, required flags, indexes\n"
      "  create DB TABLE --field NAME:TYPE[:SIZE][:required] ...\n"
      "         [--index NAME:FIELD[;FIELD...][:unique][:primary][:descending]\n"
      "                 [:case-insensitive] ...] [--encrypted]\n"
      "                                 create a table (a new container file is made)\n"
      "  import DB TABLE FILE.csv       append CSV records (header row of field names; an\n"
      "                                 empty field is NULL); a missing table is created\n"
      "                                 with string fields; FILE - reads standard input\n"
      "  export DB TABLE                the table as CSV on standard output\n"
      "  add-index DB TABLE NAME FIELD[;FIELD...] [--unique] [--primary] [--descending]\n"
      "            [--case-insensitive]\n"
      "  drop-index DB TABLE NAME\n"
      "  empty DB TABLE                 delete every record\n"
      "  drop DB TABLE                  delete the table\n"
      "Types: string:SIZE, widestring:SIZE, bytes:SIZE, smallint, integer, word,\n"
      "largeint, boolean, float, currency, date, time, datetime, autoinc, blob, memo,\n"
      "graphic, fmtmemo. --password gives the password of an encrypted container or table.\n");
}

int RunTableCommand(std::string_view command, int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  if (o.bad || o.args.size() != ArgumentCount(command)) return 2;
  EngineScope engine;
  try {
    const bool create = command == "create" || command == "import";
    Location loc(o.args[0], o, create);
    if (command == "tables") return Tables(loc);
    if (command == "describe") return Describe(loc, o.args[1]);
    if (command == "create") return Create(loc, o.args[1], o);
    if (command == "import") return Import(loc, o.args[1], o.args[2]);
    if (command == "export") return Export(loc, o.args[1]);
    if (command == "add-index") return AddIndex(loc, o);
    if (command == "drop-index") return DropIndex(loc, o.args[1], o.args[2]);
    if (command == "empty") return Empty(loc, o.args[1]);
    if (command == "drop") return Drop(loc, o.args[1]);
  } catch (const Failure& f) {
    std::fprintf(stderr, "veltool: %s\n", f.message.c_str());
    return 1;
  } catch (const CsvError& e) {
    std::fprintf(stderr, "veltool: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltool: %s\n", e.what());
    return 1;
  }
  return 2;
}

}  // namespace veltool
