// The query's stored properties (Data, ParamData), the hooks a data
// provider calls, and the fields that link it to its master.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/Bytes.h"
#include "engine/platform/DataLink.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Field.h"
#include "engine/query/VelQuery.h"

namespace vel {
namespace {

// Writes exactly n bytes or throws; a short write is an error, never a partial value.
void Put(TStream& s, const void* p, size_t n) {
  if (s.Write(p, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
    throw Exception("TVelQuery.WriteProperties - can not write the stream");
  }
}

// Reads exactly n bytes or throws, so a truncated stream cannot yield a half-read value.
void Get(TStream& s, void* p, size_t n) {
  if (s.Read(p, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
    throw Exception("TVelQuery.ReadProperties - the stream ends too early");
  }
}

// The value is stored little-endian through a byte buffer, so the stream layout does not depend on
// the host's byte order.
template <class T>
void PutNumber(TStream& s, T v) {
  uint8_t b[sizeof(T)];
  StoreLe<T>(b, v);
  Put(s, b, sizeof b);
}

template <class T>
T GetNumber(TStream& s) {
  uint8_t b[sizeof(T)];
  Get(s, b, sizeof b);
  return LoadLe<T>(b);
}

// A 4-byte little-endian length, then the bytes; for example, "ab" is 02 00 00 00 'a' 'b'.
void PutBytes(TStream& s, const std::string& bytes) {
  PutNumber<uint32_t>(s, static_cast<uint32_t>(bytes.size()));
  Put(s, bytes.data(), bytes.size());
}

// A length read from a stream is checked against what the stream still holds.
std::string GetBytes(TStream& s) {
  const uint32_t n = GetNumber<uint32_t>(s);
  // The length is checked before allocating. For example, with 10 bytes left a length of 1000
  // throws instead of reserving 1000 bytes.
  if (static_cast<int64_t>(n) > s.Size() - s.Position()) {
    throw Exception("TVelQuery.ReadProperties - the stream ends too early");
  }
  std::string bytes(n, '\0');
  Get(s, bytes.data(), n);
  return bytes;
}

using F = TFieldType;

// How a parameter's value is kept: its data type's family.
enum class TForm : uint8_t { Text, Wide, Bytes, Integer, Boolean, Float, Date, None };

// Picks how a value is written and read; ftUnknown travels as text, and any type not listed is
// None, so no value bytes are written or read for it.
TForm FormOf(F type) {
  switch (type) {
    case F::ftString:
    case F::ftFixedChar:
    case F::ftMemo:
    case F::ftFmtMemo:
    case F::ftUnknown:
      return TForm::Text;
    case F::ftWideString:
      return TForm::Wide;
    case F::ftBytes:
    case F::ftVarBytes:
    case F::ftBlob:
    case F::ftGraphic:
    case F::ftTypedBinary:
    case F::ftParadoxOle:
    case F::ftDBaseOle:
      return TForm::Bytes;
    case F::ftSmallint:
    case F::ftInteger:
    case F::ftWord:
    case F::ftAutoInc:
    case F::ftLargeint:
      return TForm::Integer;
    case F::ftBoolean:
      return TForm::Boolean;
    case F::ftFloat:
    case F::ftCurrency:
    case F::ftBCD:
      return TForm::Float;
    case F::ftDate:
    case F::ftTime:
    case F::ftDateTime:
      return TForm::Date;
    default:
      return TForm::None;
  }
}

// Reads the value in its type's form, then sets the type read from the stream last, so the
// parameter ends with that type whatever the setter chose.
void SetValue(TParam& p, F type, TStream& s) {
  switch (FormOf(type)) {
    case TForm::Text:
      if (type == F::ftMemo || type == F::ftFmtMemo) {
        p.SetAsMemo(GetBytes(s));
      } else {
        p.SetAsString(GetBytes(s));
      }
      break;
    case TForm::Wide: {
      const std::string bytes = GetBytes(s);
      // Two bytes per UTF-16 unit in host order; an odd trailing byte is dropped, so 5 bytes give
      // 2 units.
      std::u16string wide(bytes.size() / 2, u'\0');
      std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
      p.SetAsWideString(wide);
      break;
    }
    case TForm::Bytes:
      p.SetAsBlob(GetBytes(s));
      break;
    case TForm::Integer:
      p.SetAsLargeInt(GetNumber<int64_t>(s));
      break;
    case TForm::Boolean:
      p.SetAsBoolean(GetNumber<uint8_t>(s) != 0);
      break;
    case TForm::Float:
      p.SetAsFloat(GetNumber<double>(s));
      break;
    case TForm::Date:
      p.SetAsDateTime(GetNumber<double>(s));
      break;
    case TForm::None:
      break;
  }
  p.SetDataType(type);
}

// Mirrors SetValue form by form; Text and Bytes are both written through AsString.
void WriteValue(const TParam& p, TStream& s) {
  switch (FormOf(p.DataType())) {
    case TForm::Text:
    case TForm::Bytes:
      PutBytes(s, p.AsString());
      break;
    case TForm::Wide: {
      const std::u16string wide = p.AsWideString();
      PutBytes(s, std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
      break;
    }
    case TForm::Integer:
      PutNumber<int64_t>(s, p.AsLargeInt());
      break;
    case TForm::Boolean:
      PutNumber<uint8_t>(s, p.AsBoolean() ? 1 : 0);
      break;
    case TForm::Float:
      PutNumber<double>(s, p.AsFloat());
      break;
    case TForm::Date:
      PutNumber<double>(s, p.AsDateTime());
      break;
    case TForm::None:
      break;
  }
}

// A word of a text: upper-cased for comparing, and as it was written.
struct TWord {
  std::string Upper;
  std::string Text;
  // Compares the upper-cased word, so the literal must be upper case.
  bool operator==(const char* w) const { return Upper == w; }
};

// The words of a text outside quoted literals and comments; quoted names
// lose their quotes (and are never keywords), punctuation stands alone.
std::vector<TWord> Words(const std::string& text) {
  std::vector<TWord> words;
  const auto add = [&](std::string written, bool quoted) {
    std::string upper = written;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The leading quote means a quoted name never equals a keyword or punctuation.
    if (quoted) upper = "\"" + upper;  // matches no keyword
    words.push_back({std::move(upper), std::move(written)});
  };
  // Dots keep qualified names such as t.col in one word, and bytes with the high bit set keep
  // multibyte UTF-8 characters inside a word.
  const auto name_char = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' ||
           (static_cast<unsigned char>(ch) & 0x80) != 0;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // An unterminated block comment runs to the end of the text.
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else if (c == '\'') {
      // A string literal becomes the single word "'" with its content dropped; 'it''s' gives two
      // such words.
      const size_t end = text.find('\'', i + 1);
      add("'", false);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (c == '"' || c == '[') {
      // Double quotes or brackets delimit a quoted name; an unclosed one takes the rest of the
      // text.
      const char close = c == '[' ? ']' : '"';
      const size_t end = text.find(close, i + 1);
      add(text.substr(i + 1, (end == std::string::npos ? text.size() : end) - i - 1), true);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (name_char(c)) {
      size_t end = i;
      while (end < text.size() && name_char(text[end])) ++end;
      add(text.substr(i, end - i), false);
      i = end;
    } else {
      // Any other character is a one-character word, such as ",", "(", ";" or "=".
      add(std::string(1, c), false);
      ++i;
    }
  }
  return words;
}

// Words that end a name list or a table name.
bool IsKeyword(const TWord& word) {
  const std::string& w = word.Upper;
  static const char* const kStop[] = {"WHERE",  "GROUP",  "ORDER", "HAVING", "UNION", "JOIN",
                                      "INNER",  "LEFT",   "RIGHT", "FULL",   "CROSS", "SET",
                                      "VALUES", "SELECT", ";",     "(",      ")",     "AS"};
  for (const char* k : kStop) {
    if (w == k) return true;
  }
  return false;
}

}  // namespace

// Data is stored as one length-prefixed byte string.
void TVelQuery::WriteData(TStream& stream) const { PutBytes(stream, data_); }

void TVelQuery::ReadData(TStream& stream) { data_ = GetBytes(stream); }

// Layout: a 4-byte count, then for each parameter its name as length-prefixed bytes, a type byte,
// a null byte (1 for null), and the value only when not null.
void TVelQuery::WriteParamData(TStream& stream) const {
  PutNumber<uint32_t>(stream, static_cast<uint32_t>(params_.Count()));
  for (int32_t i = 0; i < params_.Count(); ++i) {
    const TParam& p = params_.Items(i);
    PutBytes(stream, p.Name());
    PutNumber<uint8_t>(stream, static_cast<uint8_t>(p.DataType()));
    PutNumber<uint8_t>(stream, p.IsNull() ? 1 : 0);
    if (!p.IsNull()) WriteValue(p, stream);
  }
}

void TVelQuery::ReadParamData(TStream& stream) {
  // Parameters are read into a local collection and replace params_ only after all of them are
  // read, so a failure leaves Params as it was.
  TParams read;
  const uint32_t count = GetNumber<uint32_t>(stream);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = GetBytes(stream);
    const auto type = static_cast<F>(GetNumber<uint8_t>(stream));
    // Any type ordered after ftLargeint is rejected before a parameter is created.
    if (type > F::ftLargeint)
      throw Exception("TVelQuery.ReadParamData - a parameter has an unknown type");
    TParam& p = read.CreateParam(type, name);
    // A null byte of 0 means a value follows; any other value leaves the parameter null and reads
    // nothing more for it.
    if (GetNumber<uint8_t>(stream) == 0) SetValue(p, type, stream);
  }
  params_ = std::move(read);
}

std::vector<std::string> TVelQuery::PSGetDefaultOrder() {
  std::vector<std::string> fields;
  // Splits on ";" and skips empty pieces; for example, "A;;B;" gives A and B.
  const auto split = [&](const std::string& list) {
    size_t at = 0;
    while (at <= list.size()) {
      size_t end = list.find(';', at);
      if (end == std::string::npos) end = list.size();
      if (end > at) fields.push_back(list.substr(at, end - at));
      at = end + 1;
    }
  };
  if (!IndexFieldNames().empty()) {
    split(IndexFieldNames());
    return fields;
  }
  // The last ORDER BY of the text: its column names, without table
  // qualifiers and ASC/DESC; a position or an expression ends the list.
  const std::vector<TWord> w = Words(sql_);
  // With no ORDER BY, at stays at the end and the result is empty.
  size_t at = w.size();
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    // The last ORDER BY is used, so an earlier one inside a subquery is passed over.
    if (w[i] == "ORDER" && w[i + 1] == "BY") at = i + 2;
  }
  for (size_t i = at; i < w.size(); ++i) {
    std::string name = w[i].Text;
    // A position number, a keyword, a literal or an empty quoted name ends the list.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || IsKeyword(w[i]) ||
        w[i] == "'") {
      break;
    }
    const size_t dot = name.rfind('.');
    // A qualified name keeps only its last part: "t.Name" gives "Name".
    if (dot != std::string::npos) name = name.substr(dot + 1);
    fields.push_back(name);
    // Moves past the name and an optional ASC or DESC; only a comma continues, and the loop's
    // increment steps over it. For example, "ORDER BY a DESC, t.b" gives a and b.
    ++i;
    if (i < w.size() && (w[i] == "ASC" || w[i] == "DESC")) ++i;
    if (i >= w.size() || w[i] != ",") break;
  }
  return fields;
}

// The table word follows UPDATE directly, the first INTO of an INSERT, or the first FROM
// otherwise; for example, "DELETE FROM t WHERE x=1" gives t.
std::string TVelQuery::PSGetTableName() const {
  const std::vector<TWord> w = Words(sql_);
  if (w.empty()) return "";
  size_t at = w.size();
  if (w[0] == "UPDATE") {
    at = 1;
  } else {
    const char* before = w[0] == "INSERT" ? "INTO" : "FROM";
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == before) {
        at = i + 1;
        break;
      }
    }
  }
  // A missing table word, or one that is a keyword, literal or comma, gives "".
  if (at >= w.size() || IsKeyword(w[at]) || w[at] == "'" || w[at] == ",") return "";
  // A second table (a list, a join, a subquery) leaves no single name.
  for (size_t i = at + 1; i < w.size(); ++i) {
    // A comma counts as a second table only in a SELECT; JOIN counts in any statement.
    if ((w[i] == "," && w[0] == "SELECT") || w[i] == "JOIN") return "";
    // The scan ends at the next clause or "(", so tables named after it are not examined.
    if (w[i] == "WHERE" || w[i] == "ORDER" || w[i] == "GROUP" || w[i] == "SET" || w[i] == "(" ||
        w[i] == "VALUES" || w[i] == ";") {
      break;
    }
  }
  // The name is returned as written, without its quotes.
  return w[at].Text;
}

void TVelQuery::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetSQL(text);
}

void TVelQuery::PSSetParams(const TParams& params) {
  if (params.Count() > 0) SetParams(params);
  Close();
}

// Master fields come from the data source's dataset. A detail field is added only when the query
// has one, so the detail list can be shorter than the master list and the two are not paired by
// index.
void TVelQuery::GetDetailLinkFields(std::vector<TField*>& master_fields,
                                    std::vector<TField*>& detail_fields) {
  master_fields.clear();
  detail_fields.clear();
  TDataSource* source = DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int32_t i = 0; i < params_.Count(); ++i) {
    const std::string& name = params_.Items(i).Name();
    TField* m = master->FindField(name);
    if (m == nullptr) continue;
    master_fields.push_back(m);
    if (TField* d = FindField(name)) detail_fields.push_back(d);
  }
}

}  // namespace vel
