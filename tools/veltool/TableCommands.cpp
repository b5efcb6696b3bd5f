// The table commands of veltool: list, describe, create, import and export
// tables, manage their indexes, empty and drop them, check them.
#include "tools/veltool/TableCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/codec/Base64.h"
#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/files/PageFileManager.h"
#include "engine/platform/DateTime.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Field.h"
#include "engine/platform/Stream.h"
#include "engine/platform/TextConvert.h"
#include "engine/platform/UnicodeCase.h"
#include "tools/veltool/Csv.h"
#include "tools/veltool/DatabaseCheck.h"
#include "tools/veltool/Location.h"
#include "tools/veltool/Messages.h"
#include "tools/veltool/Output.h"
#include "tools/veltool/Password.h"

namespace veltool {

using vel::TFieldType;

namespace {

// Field and index names: a file name of 255 bytes less the extension.
constexpr size_t kMaxFieldName = 253;

// One row of kTypes: the lowercase name a --field option uses, the engine type it maps to, and
// whether the option must carry a SIZE part.
struct TypeName {
  const char* name;
  TFieldType type;
  bool sized;
};

// Lookups go both ways. ParseFieldOption matches a lowercased name to a type, and TypeText matches
// a type back to its name. The names are distinct, so scan order does not change the result.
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

// Scans kTypes for the first entry with this type; a type missing from the table prints as "type "
// followed by its numeric enum value.
std::string TypeText(TFieldType type) {
  for (const TypeName& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "type " + std::to_string(static_cast<int>(type));
}

// Types whose values leave and enter CSV as Base64. ftBytes is binary but is not a LOB, so
// FieldText handles it apart from the blob path.
bool IsBinary(TFieldType t) {
  return t == TFieldType::ftBlob || t == TFieldType::ftGraphic || t == TFieldType::ftBytes;
}

// Types read and written through blob streams rather than field accessors; memo and fmtmemo are
// the text ones.
bool IsLob(TFieldType t) {
  return t == TFieldType::ftBlob || t == TFieldType::ftGraphic || t == TFieldType::ftMemo ||
         t == TFieldType::ftFmtMemo;
}

// Empty pieces are kept, so "a::b" gives {"a", "", "b"} and an empty text gives one empty string;
// the result is never an empty vector.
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

// A value as it appears in a message: quoted, long ones cut.
std::string Shown(const std::string& v) {
  // A 50-byte value keeps its first 40 bytes plus "..."; every byte below 0x20 becomes '?', so a
  // tab or newline cannot break the message line.
  std::string s = v.size() > 40 ? v.substr(0, 40) + "..." : v;
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return "\"" + s + "\"";
}

// Throws a Failure naming the table; used before opening so a missing table gives this message
// instead of an engine error.
void RequireTable(vel::TVelTable& t) {
  if (!t.Exists()) throw Failure{"no table " + t.TableName()};
}

// Index builds of a table show on the progress bar.
void ShowIndexBuilds(vel::TVelTable& t, std::unique_ptr<ProgressBar>& bar) {
  // The callback captures bar by reference, so the caller's unique_ptr must stay alive while t
  // builds indexes. A build start makes a fresh bar, each step updates it while one exists, and
  // the finish step drops it.
  t.SetNoProgressWindow(true);
  t.OnBuildIndexesProgress = [&bar](vel::TVelDataset& ds, double percent, bool start, bool finish) {
    if (start) bar = std::make_unique<ProgressBar>("indexing " + ds.TableName());
    if (bar) bar->Update(percent);
    if (finish) bar.reset();
  };
}

// Prints each table name in sorted order with its record count. A table that fails to open gets
// "?" and the error text, and the listing goes on; the result is always 0.
int Tables(Location& loc) {
  std::vector<std::string> names;
  loc.Database().GetTableNames(names);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    vel::TVelTable t;
    loc.Bind(t, name);
    try {
      loc.Open(t, true);
      std::printf("%-30s %d\n", name.c_str(), t.RecordCount());
      t.Close();
    } catch (const Failure& f) {
      std::printf("%-30s ? (%s)\n", name.c_str(), f.message.c_str());
    } catch (const std::exception& e) {
      std::printf("%-30s ? (%s)\n", name.c_str(), e.what());
    }
  }
  return 0;
}

// Never shortens: a value at or over the width is returned as is and pushes the later columns
// right.
std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Drops only trailing spaces, so the padding of an empty last column is not printed.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int Describe(Location& loc, const std::string& table) {
  vel::TVelTable t;
  loc.Bind(t, table);
  RequireTable(t);
  loc.Open(t, true);
  std::printf("table %s: %d records%s\n", table.c_str(), t.RecordCount(),
              t.Encrypted() ? ", encrypted" : "");
  std::printf("fields:\n");
  for (const vel::TFieldDef& d : t.FieldDefs()) {
    std::string type = TypeText(d.DataType);
    // The size is shown only when positive, e.g. "string(40)"; fixed-size types print the bare
    // name.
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
    // Joins the options with ", ", e.g. "primary, unique".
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

// Names of fields and indexes: what the engine accepts, checked before any
// file is made.
void CheckObjectName(const std::string& kind, const std::string& name) {
  // Checks, in order: empty; longer than kMaxFieldName bytes; containing '.', '[' or ']'; first or
  // last byte at or below a space, which also covers control bytes. "a.b" and " a" are both
  // refused.
  if (name.empty()) throw Failure{"an empty " + kind + " name"};
  if (name.size() > kMaxFieldName) {
    throw Failure{kind + " name " + Shown(name) + " is longer than " +
                  std::to_string(kMaxFieldName) + " characters"};
  }
  if (name.find_first_of(".[]") != std::string::npos ||
      static_cast<unsigned char>(name.front()) <= ' ' ||
      static_cast<unsigned char>(name.back()) <= ' ') {
    throw Failure{"invalid " + kind + " name " + Shown(name) +
                  ": no period, brackets, or leading or trailing blanks"};
  }
}

// Traces "Name:string:40:required" to name Name, type string, size 40, required. The type is
// matched without case. A sized type needs parts[2], and every later part must be "required". For
// an unsized type, "age:integer:4" refuses "4" as an unknown attribute.
vel::TFieldDef ParseFieldOption(const std::string& text) {
  // NAME:TYPE[:SIZE][:required]
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() < 2 || parts[0].empty()) {
    throw Failure{"field \"" + text + "\": expected NAME:TYPE[:SIZE][:required]"};
  }
  vel::TFieldDef d;
  d.Name = parts[0];
  CheckObjectName("field", d.Name);
  const std::string type = vel::LowerCase(parts[1]);
  const TypeName* found = nullptr;
  for (const TypeName& t : kTypes) {
    if (type == t.name) found = &t;
  }
  // found stays null only when no kTypes name equals the lowercased type.
  if (found == nullptr) throw Failure{"field " + d.Name + ": unknown type " + parts[1]};
  d.DataType = found->type;
  size_t next = 2;
  if (found->sized) {
    int size = 0;
    if (parts.size() > 2) {
      // from_chars takes no sign or blanks, and the ptr check refuses trailing text, so "+40", "
      // 40" and "40x" all fail, as do 0 and 65536.
      const auto r = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), size);
      if (r.ec != std::errc() || r.ptr != parts[2].data() + parts[2].size() || size <= 0 ||
          size > 65535) {
        throw Failure{"field " + d.Name + ": bad size " + parts[2] + " (1 to 65535)"};
      }
      next = 3;
    } else {
      throw Failure{"field " + d.Name + ": " + found->name + " needs a size"};
    }
    d.Size = size;
  }
  // Repeating "required" is accepted; it only sets the flag again.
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
  // An empty name from ParseIndexOption, e.g. ":a", is caught here.
  if (name.empty() || fields.empty()) throw Failure{"an index needs a name and fields"};
  CheckObjectName("index", name);
  if (name[0] == '@' || name[0] == '$') {
    throw Failure{"index names beginning with @ or $ are the engine's own"};
  }
  vel::TIndexDef d;
  d.Name = name;
  d.Fields = fields;
  if (unique) d.Options |= vel::ixUnique;
  // Primary always implies unique, so a primary index carries both bits.
  if (primary) d.Options |= vel::ixPrimary | vel::ixUnique;
  // Descending and case-insensitive apply to every key field, because the whole Fields string is
  // copied into DescFields or CaseInsFields.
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

// Key fields are separated by ';' because ':' separates the parts. "byname:Last;First:unique"
// gives name byname, fields "Last;First" and the unique flag. Options may come in any order and
// may repeat.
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

// Every key field of an index names a field of the table (or its record
// identifier field).
void CheckIndexFields(const vel::TIndexDef& d, const std::vector<vel::TFieldDef>& fields,
                      const std::string& table) {
  // Each key field is matched without case. A doubled separator as in "a;;b" yields an empty name,
  // which matches no field and is refused.
  for (const std::string& name : Split(d.Fields, ';')) {
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const vel::TFieldDef& f) {
      return vel::SameText(f.Name, name);
    });
    if (it == fields.end()) {
      throw Failure{"index " + d.Name + ": table " + table + " has no field " + Shown(name)};
    }
    // LOB and ftBytes fields cannot be keys; the message names the field's type.
    if (IsLob(it->DataType) || it->DataType == TFieldType::ftBytes) {
      throw Failure{"index " + d.Name + ": field " + name + " (" + TypeText(it->DataType) +
                    ") cannot be indexed"};
    }
  }
}

// Checks every option before the container or any table file is made.
struct TableDefinition {
  // The parsed --field options, in command-line order; Create adds them in this order.
  std::vector<vel::TFieldDef> fields;
  // The parsed --index options, each already checked against fields.
  std::vector<vel::TIndexDef> indexes;
};

// Throws on the first problem found. All fields are parsed before any index, so an index may name
// a field listed after it on the command line. Names are compared by their UpperCase form.
TableDefinition PrepareCreate(const std::string& table, const Options& o) {
  TableDefinition t;
  if (o.fields.empty()) throw Failure{"create needs at least one --field"};
  std::unordered_set<std::string> names;
  for (const std::string& f : o.fields) {
    vel::TFieldDef d = ParseFieldOption(f);
    if (!names.insert(vel::UpperCase(d.Name)).second) {
      throw Failure{"field " + d.Name + " is defined twice (names are compared without case)"};
    }
    t.fields.push_back(d);
  }
  std::unordered_set<std::string> index_names;
  int primaries = 0;
  for (const std::string& i : o.indexes) {
    vel::TIndexDef d = ParseIndexOption(i);
    if (!index_names.insert(vel::UpperCase(d.Name)).second) {
      throw Failure{"index " + d.Name + " is defined twice (names are compared without case)"};
    }
    // Short-circuit keeps the counter at zero for non-primary indexes; the second primary throws.
    if ((d.Options & vel::ixPrimary) && ++primaries > 1) {
      throw Failure{"a table has at most one primary index"};
    }
    CheckIndexFields(d, t.fields, table);
    t.indexes.push_back(d);
  }
  // Encryption needs a password source, either general or per table, at creation time.
  if (o.encrypted && !o.has_password && !o.has_table_password) {
    throw Failure{"--encrypted needs --password or --table-password"};
  }
  return t;
}

int Create(Location& loc, const std::string& table, const TableDefinition& def, const Options& o) {
  vel::TVelTable t;
  loc.Bind(t, table);
  // Definitions go on the table object before the Exists check; nothing is written to disk until
  // CreateTable.
  for (const vel::TFieldDef& d : def.fields) t.FieldDefs().push_back(d);
  for (const vel::TIndexDef& d : def.indexes) t.IndexDefs().push_back(d);
  // An existing table is refused, never overwritten.
  if (t.Exists()) throw Failure{"table " + table + " exists already (drop it first)"};
  if (o.encrypted) t.SetEncrypted(true);
  try {
    t.CreateTable();
  } catch (const std::exception& e) {
    // No empty or half-made table files stay behind.
    try {
      if (t.Active()) t.Close();
      if (t.Exists()) t.DeleteTable();
    } catch (...) {
    }
    throw Failure{Explain(e, loc.Path(), "cannot create table " + table)};
  }
  std::printf("created table %s\n", table.c_str());
  return 0;
}

// std::to_chars writes the shortest text that reads back to the same double, independent of
// locale, e.g. 0.1 gives "0.1".
std::string FloatText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::vector<uint8_t> ReadBlob(vel::TDataSet& t, vel::TField* f) {
  // Reads the whole blob of the current record.
  return t.CreateBlobStream(f, vel::TBlobStreamMode::bmRead)->ReadRest();
}

// Times and date-times keep their milliseconds when they have any.
std::string DateTimeText(vel::TField* f) {
  // A date, a value that does not convert to a time stamp, or one whose Time is a whole multiple
  // of 1000 falls back to AsString. Only otherwise is the millisecond part formatted, e.g.
  // "12:30:05.250".
  const vel::TDateTime v = f->AsDateTime();
  vel::TTimeStamp ts;
  if (f->DataType() == TFieldType::ftDate || !vel::TryDateTimeToTimeStamp(v, ts) ||
      ts.Time % 1000 == 0) {
    return f->AsString();
  }
  if (f->DataType() == TFieldType::ftTime) return vel::FormatDateTime("hh:nn:ss.zzz", v);
  return vel::DateToStr(v) + " " + vel::FormatDateTime("hh:nn:ss.zzz", v);
}

}  // namespace

// A LOB is read before the null test and counts as NULL only when the field is null and the data
// is empty. Binary LOBs and ftBytes become Base64 and memos pass through as bytes. Float and
// currency go through FloatText and times through DateTimeText. Everything else uses AsString.
CsvValue FieldText(vel::TDataSet& t, vel::TField* f) {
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
  if (type == TFieldType::ftTime || type == TFieldType::ftDateTime) return DateTimeText(f);
  return f->AsString();
}

// Writes a header row of field names, then one row per record, each ending in CRLF. The delimiter
// defaults to ','. Header names pass through the same CsvField quoting as values.
void ExportTable(Location& loc, const std::string& table, const Options& o, Output& out) {
  vel::TVelTable t;
  loc.Bind(t, table);
  RequireTable(t);
  loc.Open(t, true);
  const char delimiter = o.delimiter.value_or(',');
  std::string line;
  const std::vector<vel::TField*>& fields = t.Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += delimiter;
    line += CsvField(fields[i]->FieldName(), delimiter, o.null_text);
  }
  line += "\r\n";
  out.Write(line);
  for (t.First(); !t.Eof(); t.Next()) {
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) line += delimiter;
      line += CsvField(FieldText(t, fields[i]), delimiter, o.null_text);
    }
    // A record of one NULL value is a blank line, which import reads back.
    line += "\r\n";
    out.Write(line);
  }
  t.Close();
}

namespace {

int Export(Location& loc, const std::string& table, const Options& o) {
  Output out("standard output");
  // Finish runs only after every row is written; an exception from ExportTable skips it.
  ExportTable(loc, table, o, out);
  out.Finish();
  return 0;
}

// ---- import

// The input file, read once from the start; a new table needs its widths
// first, so standard input is kept in a temporary file for the second pass.
class Input {
 public:
  // "-" means standard input, which is never closed here. stat comes before fopen so a missing
  // file, a directory and an access problem each get their own message. owned_ marks the handle
  // the destructor closes.
  Input(const std::string& path, bool two_passes) : path_(path) {
    if (path == "-") {
      name_ = "standard input";
      file_ = stdin;
    } else {
      name_ = path;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        throw Failure{(errno == EACCES ? "permission denied: " : "not found: ") + path};
      }
      if (S_ISDIR(st.st_mode)) throw Failure{path + " is a directory"};
      file_ = std::fopen(path.c_str(), "rb");
      if (file_ == nullptr) {
        throw Failure{(errno == EACCES ? "permission denied: " : "cannot open ") + path};
      }
      owned_ = file_;
    }
    // A pipe is read once: for two passes it is kept in a temporary file.
    start_ = ftello(file_);
    // The fseeko call to the current offset tests whether the stream can seek without moving it.
    // Only a stream that fails the test, with a second pass needed, is copied to a temporary file.
    if (two_passes && (start_ < 0 || fseeko(file_, start_, SEEK_SET) != 0)) {
      spool_ = std::tmpfile();
      if (spool_ == nullptr) throw Failure{"cannot make a temporary file for " + name_};
      char buf[1 << 16];
      size_t n;
      // A short fwrite is reported as a full disk; a read error is only detected after the loop,
      // through ferror.
      while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) {
        if (std::fwrite(buf, 1, n, spool_) != n) {
          throw Failure{"disk full while keeping " + name_ + " in a temporary file"};
        }
      }
      if (std::ferror(file_)) throw Failure{"cannot read " + name_};
      if (std::fflush(spool_) != 0) {
        throw Failure{"disk full while keeping " + name_ + " in a temporary file"};
      }
      file_ = spool_;
      start_ = 0;
    }
    struct stat st {};
    // The size is known only for a regular file with a valid start. It stays -1 for an unspooled
    // pipe, which turns off the progress percentage and makes Rewind a no-op.
    if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && start_ >= 0) {
      size_ = st.st_size - start_;
    }
  }
  ~Input() {
    if (owned_ != nullptr) std::fclose(owned_);
    if (spool_ != nullptr) std::fclose(spool_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Back to where the CSV starts (after a password line read from the
  // same standard input).
  void Rewind() {
    // With size_ at -1 nothing is done, so the stream stays where it is.
    if (size_ >= 0 && fseeko(file_, start_, SEEK_SET) != 0) {
      throw Failure{"cannot read " + name_ + " again"};
    }
  }
  std::FILE* File() const { return file_; }
  int64_t Size() const { return size_; }
  const std::string& Name() const { return name_; }

 private:
  std::string path_;
  std::string name_;
  std::FILE* file_ = nullptr;
  std::FILE* owned_ = nullptr;
  std::FILE* spool_ = nullptr;
  // Counts from start_, not from the file's beginning; Import divides BytesRead by it for the
  // progress bar.
  int64_t size_ = -1;  // bytes of CSV, when known
  off_t start_ = 0;
};

// Where a value is, for messages.
std::string Where(int64_t line, const std::string& column) {
  return "line " + std::to_string(line) + ", column " + column;
}

bool ValidUtf8(const std::string& v) {
  size_t pos = 0;
  char32_t cp;
  while (pos < v.size()) {
    // A sequence NextUtf8 cannot decode is refused. So is any value that decodes to U+FFFD, which
    // refuses a correctly encoded U+FFFD in the input too.
    if (!vel::NextUtf8(v, pos, cp) || cp == 0xFFFD) return false;
  }
  return true;
}

// Converts and stores one CSV value; a value the field would change (cut,
// padded, rounded away, renumbered) is refused with what the field holds.
class ValueWriter {
 public:
  // Keeps a reference: the table must outlive the writer.
  ValueWriter(vel::TVelTable& t) : t_(t) {}

  // Record identifiers already in the table, when the file gives them.
  void CollectIds(vel::TField* id) {
    // Walks every record with First/Next, so it moves the cursor and must run on the open table
    // before any Append.
    id_field_ = id;
    for (t_.First(); !t_.Eof(); t_.Next()) ids_.insert(id->AsLargeInt());
  }
  void NoteId() {
    // Called after each Post, so a record identifier repeated later in the same file is refused
    // too.
    if (id_field_ != nullptr && !id_field_->IsNull()) ids_.insert(id_field_->AsLargeInt());
  }

  void Set(vel::TField* f, const std::string& v, const vel::TFieldDef& def) {
    // Only non-NULL values reach here; Import skips NULLs, leaving the appended field as it is.
    const TFieldType type = f->DataType();
    switch (type) {
      case TFieldType::ftString:
      case TFieldType::ftWideString: {
        if (v.find('\0') != std::string::npos) throw Failure{"a NUL character in the text"};
        if (!ValidUtf8(v)) throw Failure{"text that is not valid UTF-8"};
        if (type == TFieldType::ftString) {
          // The limit is in bytes: with Size 10, "héllo wörld" is 13 bytes and is refused.
          if (v.size() > static_cast<size_t>(def.Size)) {
            throw Failure{"value " + Shown(v) + " is " + std::to_string(v.size()) +
                          " bytes long, the field holds " + std::to_string(def.Size) + " bytes"};
          }
        } else {
          // Size counts bytes at two per UTF-16 unit, so Size 20 holds 10 units; a character
          // outside the BMP takes two units.
          const size_t units = vel::Utf8ToUtf16(v).size();
          if (units * 2 > static_cast<size_t>(def.Size)) {
            throw Failure{"value " + Shown(v) + " is " + std::to_string(units) +
                          " UTF-16 units long, the field holds " + std::to_string(def.Size / 2) +
                          " (" + std::to_string(def.Size) + " bytes)"};
          }
        }
        f->SetAsString(v);
        return;
      }
      case TFieldType::ftBytes:
      case TFieldType::ftBlob:
      case TFieldType::ftGraphic: {
        const auto data = vel::vlBase64Decode(v);
        if (!data) throw Failure{"value " + Shown(v) + " is not Base64 data"};
        if (type == TFieldType::ftBytes) {
          // A bytes field takes exactly Size bytes; shorter data is refused rather than padded.
          if (data->size() != static_cast<size_t>(def.Size)) {
            throw Failure{"value is " + std::to_string(data->size()) +
                          " bytes, the field holds exactly " + std::to_string(def.Size)};
          }
          f->SetAsString(std::string(data->begin(), data->end()));
          return;
        }
        auto s = t_.CreateBlobStream(f, vel::TBlobStreamMode::bmWrite);
        s->Write(data->data(), static_cast<int64_t>(data->size()));
        return;
      }
      case TFieldType::ftMemo:
      case TFieldType::ftFmtMemo: {
        // Memo text is stored byte for byte, with no NUL or UTF-8 check.
        auto s = t_.CreateBlobStream(f, vel::TBlobStreamMode::bmWrite);
        s->Write(v.data(), static_cast<int64_t>(v.size()));
        return;
      }
      case TFieldType::ftSmallint:
        // The range check runs on the text first; the field then converts the same text itself.
        SetInteger(f, v, -32768, 32767);
        return;
      case TFieldType::ftWord:
        SetInteger(f, v, 0, 65535);
        return;
      case TFieldType::ftInteger:
        SetInteger(f, v, INT32_MIN, INT32_MAX);
        return;
      case TFieldType::ftLargeint:
        SetInteger(f, v, INT64_MIN, INT64_MAX);
        return;
      case TFieldType::ftAutoInc: {
        // Record identifiers must be 1 to INT32_MAX and new to the table and file. Identifier
        // writing is turned on only for this one assignment and turned off again whether
        // SetAsString succeeds or throws.
        const int64_t id = ParseInteger(v, 1, INT32_MAX);
        if (ids_.count(id) != 0) throw Failure{"record identifier " + v + " exists already"};
        t_.SetAllowIdWrite(true);
        try {
          f->SetAsString(v);
        } catch (...) {
          t_.SetAllowIdWrite(false);
          throw;
        }
        t_.SetAllowIdWrite(false);
        return;
      }
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency: {
        const std::string l = vel::LowerCase(v);
        // Any text containing "nan" or "inf", in any case, is refused before conversion, so
        // "Infinity" or "-nan" never reaches the field.
        if (l.find("nan") != std::string::npos || l.find("inf") != std::string::npos) {
          throw Failure{"value " + Shown(v) + " is not a finite number"};
        }
        f->SetAsString(v);
        // A conversion whose result is not finite is refused after the value is set; the Append is
        // then cancelled by Import.
        if (!std::isfinite(f->AsFloat())) {
          throw Failure{"value " + Shown(v) + " is out of range for a float"};
        }
        return;
      }
      case TFieldType::ftDateTime: {
        // The ISO form "yyyy-mm-ddThh:nn:ss" is read as well.
        std::string s = v;
        // Only a 'T' at index 10, right after the yyyy-mm-dd part, is replaced by a space; other
        // forms pass through unchanged.
        if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
        f->SetAsString(s);
        return;
      }
      default:
        // Booleans, dates and times are parsed by the field's own SetAsString.
        f->SetAsString(v);
        return;
    }
  }

 private:
  // from_chars overflow and a fully parsed value outside low..high both report "out of range".
  // Anything else unparsed reports "not a whole number". So "70000" for smallint is out of range,
  // while "12a", "+5" and "" are not whole numbers.
  static int64_t ParseInteger(const std::string& v, int64_t low, int64_t high) {
    int64_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec == std::errc::result_out_of_range ||
        (r.ec == std::errc() && r.ptr == v.data() + v.size() && (n < low || n > high))) {
      throw Failure{"value " + Shown(v) + " is out of range (" + std::to_string(low) + " to " +
                    std::to_string(high) + ")"};
    }
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) {
      throw Failure{"value " + Shown(v) + " is not a whole number"};
    }
    return n;
  }
  static void SetInteger(vel::TField* f, const std::string& v, int64_t low, int64_t high) {
    // The parsed number is discarded; the field gets the original text.
    ParseInteger(v, low, high);
    f->SetAsString(v);
  }

  vel::TVelTable& t_;
  vel::TField* id_field_ = nullptr;
  // Identifiers known to exist, from CollectIds and NoteId; empty when the file has no autoinc
  // column.
  std::unordered_set<int64_t> ids_;
};

std::vector<std::string> ReadHeader(CsvReader& csv, const std::string& file) {
  CsvRecord header;
  // A missing first record or a blank first line both mean no header.
  if (!csv.Next(header) || header.Blank) throw Failure{file + ": no header row"};
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const CsvValue& v : header.Values) {
    if (!v || v->empty()) throw Failure{"line 1: an empty column name"};
    // Column names are compared by their UpperCase form, so "Id" and "ID" clash.
    if (!seen.insert(vel::UpperCase(*v)).second) {
      throw Failure{"line 1: column " + *v + " appears twice"};
    }
    names.push_back(*v);
  }
  return names;
}

void CheckWidth(const CsvRecord& rec, size_t columns) {
  // A record with more or fewer values than the header is refused with its line number.
  if (rec.Values.size() != columns) {
    throw Failure{"line " + std::to_string(rec.Line) + ": " + std::to_string(rec.Values.size()) +
                  " values, the header has " + std::to_string(columns)};
  }
}

int Import(Location& loc, const std::string& table, const std::string& file, const Options& o) {
  // A missing table is made from the CSV, which needs two passes: one for the widths, one for the
  // values. Each record is appended and posted, and its line and column go into any error. On any
  // failure the import is undone, as the catch-all below shows.
  vel::TVelTable t;
  loc.Bind(t, table);
  std::unique_ptr<ProgressBar> index_bar;
  ShowIndexBuilds(t, index_bar);
  const bool created = !t.Exists();
  Input input(file, created);
  std::vector<std::string> names;
  if (created) {
    // Every column a string wide enough for its longest value (in bytes).
    CsvReader csv(input.File(), o.delimiter, o.null_text);
    names = ReadHeader(csv, input.Name());
    for (const std::string& n : names) CheckObjectName("field", n);
    // Widths start at 1 so a column of only NULLs still gets a valid string size.
    std::vector<size_t> widths(names.size(), 1);
    CsvRecord rec;
    while (csv.Next(rec)) {
      // Blank lines are skipped here by the same rule as the load loop below.
      if (rec.Blank && names.size() > 1) continue;
      CheckWidth(rec, names.size());
      for (size_t c = 0; c < names.size(); ++c) {
        // Width is the longest non-NULL value in bytes; e.g. values "ab" and "abcd" make
        // string(4).
        if (rec.Values[c]) widths[c] = std::max(widths[c], rec.Values[c]->size());
      }
    }
    for (size_t c = 0; c < names.size(); ++c) {
      if (widths[c] > 65535) {
        throw Failure{"column " + names[c] + " holds values of " + std::to_string(widths[c]) +
                      " bytes; create the table with a memo field for it first"};
      }
      // Every column of a new table becomes a string field that is not required.
      t.FieldDefs().push_back(
          {names[c], TFieldType::ftString, static_cast<int32_t>(widths[c]), false});
    }
    input.Rewind();
  }
  CsvReader csv(input.File(), o.delimiter, o.null_text);
  // The header is read again because the second pass starts over from the start offset.
  names = ReadHeader(csv, input.Name());
  if (created) {
    try {
      t.CreateTable();
    } catch (const std::exception& e) {
      try {
        if (t.Exists()) t.DeleteTable();
      } catch (...) {
      }
      throw Failure{Explain(e, loc.Path(), "cannot create table " + table)};
    }
  }
  std::vector<vel::TField*> targets;
  std::vector<vel::TFieldDef> defs;
  std::vector<vel::TBookmark> added;
  int64_t count = 0;
  ProgressBar bar("importing " + table);
  try {
    loc.Open(t, false);
    ValueWriter writer(t);
    for (const std::string& n : names) {
      vel::TField* f = t.FindField(n);
      if (f == nullptr) throw Failure{"line 1: table " + table + " has no field " + n};
      targets.push_back(f);
      const auto it =
          std::find_if(t.FieldDefs().begin(), t.FieldDefs().end(),
                       [&](const vel::TFieldDef& d) { return vel::SameText(d.Name, n); });
      // A column whose name finds a field but no matching definition gets a definition of size 0.
      defs.push_back(it != t.FieldDefs().end() ? *it : vel::TFieldDef{n, f->DataType(), 0, false});
      if (f->DataType() == TFieldType::ftAutoInc) writer.CollectIds(f);
    }
    CsvRecord rec;
    while (csv.Next(rec)) {
      // A blank line is a record of one NULL value; with more columns it
      // is nothing.
      if (rec.Blank && names.size() > 1) continue;
      CheckWidth(rec, names.size());
      t.Append();
      size_t c = 0;
      try {
        for (; c < targets.size(); ++c) {
          if (rec.Values[c]) writer.Set(targets[c], *rec.Values[c], defs[c]);
        }
        // Setting c past the last column makes a Post failure report only the line, since no one
        // column is at fault.
        c = names.size();
        t.Post();
      } catch (const std::exception& e) {
        if (t.State() != vel::TDataSetState::dsBrowse) t.Cancel();
        std::string where = "line " + std::to_string(rec.Line);
        if (c < names.size()) where = Where(rec.Line, names[c]);
        const auto* failure = dynamic_cast<const Failure*>(&e);
        throw Failure{where + ": " + (failure ? failure->message : Explain(e, "table " + table))};
      } catch (const Failure& f) {
        if (t.State() != vel::TDataSetState::dsBrowse) t.Cancel();
        std::string where = "line " + std::to_string(rec.Line);
        if (c < names.size()) where = Where(rec.Line, names[c]);
        throw Failure{where + ": " + f.message};
      }
      writer.NoteId();
      // Bookmarks are kept only for an existing table, since a new table is deleted whole on
      // failure.
      if (!created) added.push_back(t.GetBookmark());
      ++count;
      // Progress follows bytes read against the known CSV size, e.g. 5 MB of 20 MB shows 25%.
      if (input.Size() > 0) {
        bar.Update(100.0 * static_cast<double>(csv.BytesRead()) /
                   static_cast<double>(input.Size()));
      }
    }
    bar.Done();
    t.Close();
  } catch (...) {
    bar.Done();
    // Nothing half-written: a new table goes, an old one loses what was
    // added to it.
    try {
      // Cancel comes first so the undo runs from browse state.
      if (t.Active() && t.State() != vel::TDataSetState::dsBrowse) t.Cancel();
      if (created) {
        if (t.Active()) t.Close();
        t.DeleteTable();
      } else if (t.Active()) {
        // Added records are deleted newest first, each found again by its bookmark.
        for (auto it = added.rbegin(); it != added.rend(); ++it) {
          t.GotoBookmark(*it);
          t.Delete();
        }
        t.Close();
      }
    } catch (const std::exception& e) {
      // An undo error is only printed; the import's own error is rethrown.
      std::fprintf(stderr, "veltool: could not undo the partial import: %s\n", e.what());
    }
    throw;
  }
  std::printf("imported %lld records into %s%s\n", static_cast<long long>(count), table.c_str(),
              created ? " (new table)" : "");
  return 0;
}

// args[1] is the table, args[2] the index name and args[3] its fields. Autoinc fields of the open
// table are added to the field list so the index may name them. Name clashes are checked without
// case, and a second primary index is refused. The table is closed before the engine builds the
// index.
int AddIndex(Location& loc, const Options& o) {
  vel::TVelTable t;
  loc.Bind(t, o.args[1]);
  RequireTable(t);
  const vel::TIndexDef d =
      MakeIndex(o.args[2], o.args[3], o.unique, o.primary, o.descending, o.case_insensitive);
  loc.Open(t, false);
  std::vector<vel::TFieldDef> fields = t.FieldDefs();
  for (vel::TField* f : t.Fields()) {
    if (f->DataType() == TFieldType::ftAutoInc) {
      fields.push_back({f->FieldName(), TFieldType::ftAutoInc, 0, false});
    }
  }
  for (const vel::TIndexDef& x : t.IndexDefs()) {
    if (vel::SameText(x.Name, d.Name))
      throw Failure{"table " + o.args[1] + " has an index " + x.Name};
    if ((d.Options & vel::ixPrimary) && (x.Options & vel::ixPrimary)) {
      throw Failure{"table " + o.args[1] + " has a primary index already (" + x.Name + ")"};
    }
  }
  t.Close();
  CheckIndexFields(d, fields, o.args[1]);
  std::unique_ptr<ProgressBar> bar;
  ShowIndexBuilds(t, bar);
  try {
    t.AddIndex(d.Name, d.Fields, d.DescFields, d.CaseInsFields, d.Options);
  } catch (const std::exception& e) {
    throw Failure{Explain(e, "table " + o.args[1], "cannot add index " + d.Name)};
  }
  std::printf("added index %s to %s\n", d.Name.c_str(), o.args[1].c_str());
  return 0;
}

// Maintenance that the engine runs on a closed table: the table is opened
// once first, so a wrong password or another writer gives a plain message.
template <typename Operation>
void Maintain(Location& loc, vel::TVelTable& t, const std::string& what, Operation op) {
  RequireTable(t);
  loc.Probe(t);
  try {
    op();
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& e) {
    throw Failure{Explain(e, "table " + t.TableName(), "cannot " + what)};
  }
}

int DropIndex(Location& loc, const std::string& table, const std::string& name) {
  vel::TVelTable t;
  loc.Bind(t, table);
  Maintain(loc, t, "drop index " + name, [&] {
    t.Open();
    bool found = false;
    // The search is without case; the table is closed again because DeleteIndex works on a closed
    // table.
    for (const vel::TIndexDef& x : t.IndexDefs()) found |= vel::SameText(x.Name, name);
    t.Close();
    // Names starting with '@' are refused as if absent, so the engine's hidden indexes cannot be
    // dropped.
    if (!found || name.empty() || name[0] == '@') {
      throw Failure{"table " + table + " has no index " + name};
    }
    t.DeleteIndex(name);
  });
  std::printf("dropped index %s from %s\n", name.c_str(), table.c_str());
  return 0;
}

int Empty(Location& loc, const std::string& table) {
  vel::TVelTable t;
  loc.Bind(t, table);
  Maintain(loc, t, "empty table " + table, [&] { t.EmptyTable(); });
  std::printf("emptied table %s\n", table.c_str());
  return 0;
}

int Drop(Location& loc, const std::string& table) {
  vel::TVelTable t;
  loc.Bind(t, table);
  Maintain(loc, t, "drop table " + table, [&] { t.DeleteTable(); });
  std::printf("dropped table %s\n", table.c_str());
  return 0;
}

}  // namespace

// Entry point for import from outside this file; runs the same Import as the import command.
int ImportTable(Location& loc, const std::string& table, const std::string& file,
                const Options& o) {
  return Import(loc, table, file, o);
}

int RunTableCommand(std::string_view command, Options& o) {
  EngineScope engine;
  // Read access for tables, describe and export, create access for create and import, and write
  // access for the rest.
  Access access = Access::kWrite;
  if (command == "tables" || command == "describe" || command == "export") access = Access::kRead;
  if (command == "create" || command == "import") access = Access::kCreate;
  // Everything the command line says is checked before a file is touched.
  TableDefinition def;
  // The table name, and for create every option, is checked before Location is made, so bad input
  // leaves no files.
  if (command != "tables") CheckTableName(o.args[1]);
  if (command == "create") def = PrepareCreate(o.args[1], o);
  Location loc(o.args[0], o, access);
  try {
    if (command == "tables") return Tables(loc);
    if (command == "describe") return Describe(loc, o.args[1]);
    if (command == "create") return Create(loc, o.args[1], def, o);
    if (command == "import") return Import(loc, o.args[1], o.args[2], o);
    if (command == "export") return Export(loc, o.args[1], o);
    if (command == "add-index") return AddIndex(loc, o);
    if (command == "drop-index") return DropIndex(loc, o.args[1], o.args[2]);
    if (command == "empty") return Empty(loc, o.args[1]);
    if (command == "drop") return Drop(loc, o.args[1]);
  } catch (...) {
    // Any failure lets loc remove what it created, then the error goes on.
    loc.DiscardIfCreated();
    throw;
  }
  throw UsageError("unknown command " + std::string(command));
}

// Prints the directory and its table count; always returns 0.
int DirectoryInfo(Options& o) {
  EngineScope engine;
  Location loc(o.args[0], o, Access::kRead);
  std::vector<std::string> names;
  loc.Database().GetTableNames(names);
  std::printf("directory       %s\n", o.args[0].c_str());
  std::printf("tables          %zu\n", names.size());
  return 0;
}

int CheckDatabase(Options& o) {
  EngineScope engine;
  // EngineScope keeps the engine up for the whole check.
  return CheckDatabaseTables(o);
}

}  // namespace veltool
