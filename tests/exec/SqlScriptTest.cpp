// Runs the script files in tests/sql/select, tests/sql/dml and tests/sql/ddl:
// each file
// builds its tables with `table`, `index` (name, fields and an optional
// "unique") and `row` lines, then holds blocks run through the query
// component:
//
//   query                  error <native code>    statement ok [rows]
//   SELECT ...             SELECT ...             UPDATE ...
//   ----                   (blank line)           (blank line)
//   expected|row|values
//   (blank line)           statement error <native code, or a part of the message>
//                          DELETE ...
//                          (blank line)
//
// A query is opened and its rows are compared in order; values are separated
// by "|", NULL for a NULL. A statement is run with ExecSQL; with a number
// after "ok", RowsAffected must be that number. Lines starting with "#" are
// comments. In SQL text, @DIR@ stands for the script's database directory.
// `file <name>` runs the following blocks in the container database file of
// that name in the directory, `file` alone in the directory database again.
// After the code of "error" (or "statement error") the rest of the line, when
// given, is the end of the message (without its native-code suffix), so a
// parser error is checked with its text, line and column. `param <name> <type>
// <value>` lines bind a parameter of the next block (":name" markers, or the
// position 1, 2, ... of a "?" marker); NULL leaves it without a value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/exec/VelAO.h"
#include "engine/exec/VelTreeBuilder.h"
#include "engine/platform/FieldDefs.h"
#include "engine/query/VelQuery.h"
#include "engine/sql/VelLexer.h"
#include "engine/sql/VelSQLUnion.h"
#include "tests/exec/ExecTestSupport.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// "NAME:Type" or "NAME:String(n)".
TFieldDef ParseField(const std::string& text) {
  const size_t colon = text.find(':');
  TFieldDef d;
  d.Name = text.substr(0, colon);
  std::string type = text.substr(colon + 1);
  const size_t paren = type.find('(');
  if (paren != std::string::npos) {
    d.Size = std::stoi(type.substr(paren + 1));
    type.resize(paren);
  }
  static const struct {
    const char* name;
    TFieldType type;
  } kTypes[] = {{"String", TFieldType::ftString},     {"Smallint", TFieldType::ftSmallint},
                {"Integer", TFieldType::ftInteger},   {"Word", TFieldType::ftWord},
                {"Boolean", TFieldType::ftBoolean},   {"Float", TFieldType::ftFloat},
                {"Date", TFieldType::ftDate},         {"LargeInt", TFieldType::ftLargeint},
                {"AutoInc", TFieldType::ftAutoInc},   {"Currency", TFieldType::ftCurrency},
                {"DateTime", TFieldType::ftDateTime}, {"Time", TFieldType::ftTime},
                {"Bytes", TFieldType::ftBytes},       {"Memo", TFieldType::ftMemo}};
  for (const auto& t : kTypes) {
    if (type == t.name) d.DataType = t.type;
  }
  if (d.DataType == TFieldType::ftUnknown) throw std::runtime_error("unknown type " + type);
  return d;
}

// The query's rows as "v1|v2|..." each, or "E<code>" for an engine error
// ("E:<message>" for another failure).
// The message of a failure without its native-code suffix.
std::string MessageOf(const std::exception& e) {
  std::string text = e.what();
  const size_t suffix = text.rfind(" - Native error: ");
  if (suffix != std::string::npos) text.resize(suffix);
  return text;
}

std::vector<std::string> QueryRows(TVelQuery& q, std::string& message) {
  std::vector<std::string> rows;
  try {
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int32_t c = 0; c < q.FieldCount(); ++c) {
        TVlmValue v;
        q.GetFieldValueByOutputField(v, c, true);
        if (!row.empty()) row += "|";
        if (v.IsNull()) {
          row += "NULL";
        } else {
          const std::string text = test::Render(v);
          row += text.substr(text.find(':') + 1);
        }
      }
      rows.push_back(row);
    }
    q.Close();
  } catch (const VlmException& e) {
    q.Close();
    message = MessageOf(e);
    return {"E" + std::to_string(e.NativeError())};
  } catch (const std::exception& e) {
    q.Close();
    return {std::string("E:") + e.what()};
  }
  return rows;
}

// "" when the statement ran, else what it failed with (as QueryRows).
std::string ExecStatement(TVelQuery& q, std::string& message) {
  try {
    q.ExecSQL();
    return "";
  } catch (const VlmException& e) {
    message = MessageOf(e);
    return "E" + std::to_string(e.NativeError());
  } catch (const std::exception& e) {
    return std::string("E:") + e.what();
  }
}

class TScript {
 public:
  explicit TScript(const std::filesystem::path& path) : path_(path) {
    query_.SetDatabaseName(dir_.Path());
  }

  void Run() {
    std::ifstream in(path_);
    ASSERT_TRUE(in) << path_;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t i = 0;
    while (i < lines.size()) {
      const std::string& line = lines[i];
      const int line_no = static_cast<int>(i + 1);
      if (line.empty() || line[0] == '#') {
        ++i;
      } else if (line.rfind("table ", 0) == 0) {
        CreateTable(Split(line.substr(6), ' '));
        ++i;
      } else if (line.rfind("index ", 0) == 0) {
        const std::vector<std::string> w = Split(line.substr(6), ' ');
        Table(w[0]).AddIndex(w[1], w[2], "", "",
                             static_cast<uint8_t>(w.size() > 3 && w[3] == "unique" ? ixUnique : 0));
        ++i;
      } else if (line == "file" || line.rfind("file ", 0) == 0) {
        query_.Close();
        if (line == "file") {
          query_.SetDatabaseFileName("");
          query_.SetDatabaseName(dir_.Path());
        } else {
          query_.SetDatabaseName("");
          query_.SetDatabaseFileName(dir_.File(line.substr(5)));
        }
        ++i;
      } else if (line.rfind("row ", 0) == 0) {
        AddRow(line.substr(4));
        ++i;
      } else if (line.rfind("param ", 0) == 0) {
        params_.push_back(Split(line.substr(6), ' '));
        ++i;
      } else if (line == "query" || line.rfind("error ", 0) == 0) {
        const bool is_error = line != "query";
        const std::string sql = Block(lines, i);
        std::vector<std::string> expected;
        std::string want_message;
        if (is_error) {
          const std::string rest = line.substr(6);
          const size_t space = rest.find(' ');
          expected.push_back("E" + rest.substr(0, space));
          if (space != std::string::npos) want_message = rest.substr(space + 1);
        } else if (i < lines.size() && lines[i] == "----") {
          for (++i; i < lines.size() && !lines[i].empty(); ++i) expected.push_back(lines[i]);
        }
        SetSQL(sql);
        std::string message;
        const std::string where = path_.filename().string() + ":" + std::to_string(line_no);
        EXPECT_EQ(QueryRows(query_, message), expected) << where << "\n" << sql;
        CheckMessage(message, want_message, where);
      } else if (line.rfind("statement ", 0) == 0) {
        const std::vector<std::string> w = Split(line, ' ');
        const std::string sql = Block(lines, i);
        SetSQL(sql);
        std::string message;
        const std::string failure = ExecStatement(query_, message);
        const std::string where = path_.filename().string() + ":" + std::to_string(line_no);
        if (w.size() >= 2 && w[1] == "ok") {
          EXPECT_EQ(failure, "") << where << "\n" << sql;
          if (w.size() > 2) {
            EXPECT_EQ(query_.RowsAffected(), std::stoi(w[2])) << where;
          }
        } else {
          // A native code, or a part of the message.
          const std::string want = line.substr(std::string("statement error ").size());
          if (!want.empty() && std::isdigit(static_cast<unsigned char>(want[0]))) {
            const size_t space = want.find(' ');
            EXPECT_EQ(failure, "E" + want.substr(0, space)) << where << "\n" << sql;
            CheckMessage(message, space == std::string::npos ? "" : want.substr(space + 1), where);
          } else {
            EXPECT_TRUE(!failure.empty() && failure.find(want) != std::string::npos)
                << where << "\n"
                << sql << "\nfailed with: " << failure;
          }
        }
      } else {
        ADD_FAILURE() << path_.filename().string() << ":" << line_no << ": cannot read " << line;
        ++i;
      }
    }
    query_.Close();
    tables_.clear();
  }

 private:
  // Sets the text, then binds the parameters given for this block.
  void SetSQL(const std::string& sql) {
    query_.SetSQL(sql);
    for (const auto& p : params_) {
      ASSERT_EQ(p.size(), 3u) << "param <name> <type> <value>";
      TParam& param = std::isdigit(static_cast<unsigned char>(p[0][0]))
                          ? query_.Params().Items(std::stoi(p[0]) - 1)
                          : query_.ParamByName(p[0]);
      const TFieldType type = ParseField("p:" + p[1]).DataType;
      if (p[2] == "NULL") {
        param.Clear();
        param.SetDataType(type);
      } else if (type == TFieldType::ftInteger) {
        param.SetAsInteger(std::stoi(p[2]));
      } else if (type == TFieldType::ftLargeint) {
        param.SetAsLargeInt(std::stoll(p[2]));
      } else if (type == TFieldType::ftFloat) {
        param.SetAsFloat(std::stod(p[2]));
      } else if (type == TFieldType::ftBoolean) {
        param.SetAsBoolean(p[2] == "true");
      } else if (type == TFieldType::ftString) {
        // "_" stands for a space.
        std::string text = p[2];
        for (char& c : text) {
          if (c == '_') c = ' ';
        }
        param.SetAsString(text);
      } else {
        FAIL() << "param type " << p[1];
      }
    }
    params_.clear();
  }

  // A failure's message must end with `want` (when given).
  static void CheckMessage(const std::string& message, const std::string& want,
                           const std::string& where) {
    if (want.empty()) return;
    EXPECT_TRUE(message.size() >= want.size() &&
                message.compare(message.size() - want.size(), want.size(), want) == 0)
        << where << "\nmessage: " << message << "\nwanted:  " << want;
  }

  // The SQL lines after the block's first line, up to a blank line or "----".
  std::string Block(const std::vector<std::string>& lines, size_t& i) const {
    std::string sql;
    for (++i; i < lines.size() && !lines[i].empty() && lines[i] != "----"; ++i) {
      sql += (sql.empty() ? "" : "\n") + lines[i];
    }
    for (size_t at = sql.find("@DIR@"); at != std::string::npos; at = sql.find("@DIR@", at)) {
      sql.replace(at, 5, dir_.Path());
    }
    return sql;
  }

  TVelTable& Table(const std::string& name) {
    for (auto& t : tables_) {
      if (t->TableName() == name) return *t;
    }
    throw std::runtime_error("no table " + name);
  }

  void CreateTable(const std::vector<std::string>& words) {
    auto t = std::make_unique<TVelTable>();
    t->SetDatabaseName(dir_.Path());
    t->SetTableName(words[0]);
    TFieldDefs defs;
    for (size_t k = 1; k < words.size(); ++k) defs.push_back(ParseField(words[k]));
    t->FieldDefs() = defs;
    t->CreateTable();
    t->Open();
    last_ = t.get();
    tables_.push_back(std::move(t));
  }

  void AddRow(const std::string& values) {
    const std::vector<std::string> v = Split(values, '|');
    last_->Append();
    for (size_t k = 0; k < v.size(); ++k) {
      if (v[k] != "NULL") last_->Fields()[k]->SetAsString(v[k]);
    }
    last_->Post();
  }

  std::filesystem::path path_;
  test::TempDir dir_;
  TVelQuery query_;
  std::vector<std::unique_ptr<TVelTable>> tables_;
  TVelTable* last_ = nullptr;
  std::vector<std::vector<std::string>> params_;
};

void RunScripts(const char* folder) {
  vlEngineStart();
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VEL_SQL_SCRIPTS) + "/" + folder)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TScript(f).Run();
  }
  vlEngineStop();
}

TEST(SqlScriptTest, SelectScripts) { RunScripts("select"); }

TEST(SqlScriptTest, DmlScripts) { RunScripts("dml"); }

TEST(SqlScriptTest, DdlScripts) { RunScripts("ddl"); }

}  // namespace
}  // namespace vel
