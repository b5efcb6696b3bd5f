// Runs the SELECT cases of the script files in tests/sql/select: each file
// builds its tables with `table`, `index` and `row` lines, then holds blocks
//
//   query                      error <native code>
//   SELECT ...                 SELECT ...
//   ----                       (blank line)
//   expected|row|values
//   (blank line)
//
// Expected rows are compared in order; values are separated by "|", NULL for
// a NULL. Lines starting with "#" are comments.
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
  } kTypes[] = {{"String", TFieldType::ftString},   {"Smallint", TFieldType::ftSmallint},
                {"Integer", TFieldType::ftInteger}, {"Word", TFieldType::ftWord},
                {"Boolean", TFieldType::ftBoolean}, {"Float", TFieldType::ftFloat},
                {"Date", TFieldType::ftDate},       {"LargeInt", TFieldType::ftLargeint},
                {"AutoInc", TFieldType::ftAutoInc}};
  for (const auto& t : kTypes) {
    if (type == t.name) d.DataType = t.type;
  }
  if (d.DataType == TFieldType::ftUnknown) throw std::runtime_error("unknown type " + type);
  return d;
}

class TScript {
 public:
  explicit TScript(const std::filesystem::path& path) : path_(path), context_(dir_.Path()) {}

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
        Table(w[0]).AddIndex(w[1], w[2]);
        ++i;
      } else if (line.rfind("row ", 0) == 0) {
        AddRow(line.substr(4));
        ++i;
      } else if (line == "query" || line.rfind("error ", 0) == 0) {
        const bool is_error = line != "query";
        std::string sql;
        for (++i; i < lines.size() && !lines[i].empty() && lines[i] != "----"; ++i) {
          sql += (sql.empty() ? "" : "\n") + lines[i];
        }
        std::vector<std::string> expected;
        if (is_error) {
          expected.push_back("E" + line.substr(6));
        } else if (i < lines.size() && lines[i] == "----") {
          for (++i; i < lines.size() && !lines[i].empty(); ++i) expected.push_back(lines[i]);
        }
        EXPECT_EQ(test::RunRows(sql, context_), expected)
            << path_.filename().string() << ":" << line_no << "\n"
            << sql;
      } else {
        ADD_FAILURE() << path_.filename().string() << ":" << line_no << ": cannot read " << line;
        ++i;
      }
    }
    tables_.clear();
  }

 private:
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
  test::TTestContext context_;
  std::vector<std::unique_ptr<TVelTable>> tables_;
  TVelTable* last_ = nullptr;
};

TEST(SqlScriptTest, SelectScripts) {
  vlEngineStart();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(VEL_SQL_SCRIPTS "/select")) {
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty());
  for (const auto& f : files) TScript(f).Run();
  vlEngineStop();
}

}  // namespace
}  // namespace vel
