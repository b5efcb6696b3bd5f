// Fixed workload over the cursor: a table of N records (ID, Name, Value,
// Amount; an index on Value) in a directory database, filled through the
// dataset, then walked with Next reading every field, positioned by
// bookmark and by RecNo, and changed by insert, edit and delete with the
// Value index active. A cursor rebuild (what another dataset's change
// costs) is timed at each size, then a restructure (one field added) and
// an import of the whole table into a new one.
//
//   dataset_bench [N ...]     (default: 10000 100000 1000000)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Run(int32_t n) {
  using vel::TFieldType;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("vellum-dsbench-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  vel::vlEngineStart();
  {
    vel::TVelTable t;
    t.SetDatabaseName(dir);
    t.SetTableName("bench");
    t.FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                     {"Name", TFieldType::ftString, 20, false},
                     {"Value", TFieldType::ftInteger, 0, false},
                     {"Amount", TFieldType::ftFloat, 0, false}};
    t.IndexDefs() = {{"ByValue", "Value", "", "", 0}};
    t.CreateTable();
    t.Open();
    vel::TField* name = t.FieldByName("Name");
    vel::TField* value = t.FieldByName("Value");
    vel::TField* amount = t.FieldByName("Amount");
    std::mt19937 rng(42);

    auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < n; ++i) {
      t.Append();
      name->SetAsString("name " + std::to_string(i));
      value->SetAsInteger(static_cast<int32_t>(rng() % 1000000));
      amount->SetAsFloat(i * 0.5);
      t.Post();
    }
    const double append_s = Seconds(start);

    start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    size_t chars = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      sum += t.FieldByName("ID")->AsInteger() + value->AsInteger();
      chars += name->AsString().size();
      sum += static_cast<int64_t>(amount->AsFloat());
    }
    const double walk_s = Seconds(start);

    std::vector<vel::TBookmark> marks;
    for (int i = 0; i < 1000; ++i) {
      t.SetRecNoValue(static_cast<int32_t>(rng() % static_cast<uint32_t>(n)) + 1);
      marks.push_back(t.GetBookmark());
    }
    const int moves = 20000;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < moves; ++i) t.GotoBookmark(marks[static_cast<size_t>(i) % marks.size()]);
    const double bookmark_s = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < moves; ++i) {
      t.SetRecNoValue(static_cast<int32_t>(rng() % static_cast<uint32_t>(n)) + 1);
    }
    const double recno_s = Seconds(start);

    // Switch to the Value index for the changes.
    t.SetIndexName("ByValue");
    const int changes = std::max(1000, n / 100);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < changes; ++i) {
      t.Insert();
      name->SetAsString("new");
      value->SetAsInteger(static_cast<int32_t>(rng() % 1000000));
      t.Post();
    }
    const double insert_s = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < changes; ++i) {
      t.SetRecNoValue(static_cast<int32_t>(rng() % static_cast<uint32_t>(t.RecordCount())) + 1);
      t.Edit();
      value->SetAsInteger(static_cast<int32_t>(rng() % 1000000));
      t.Post();
    }
    const double edit_s = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < changes; ++i) {
      t.SetRecNoValue(static_cast<int32_t>(rng() % static_cast<uint32_t>(t.RecordCount())) + 1);
      t.Delete();
    }
    const double delete_s = Seconds(start);

    const int rebuilds = 5;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rebuilds; ++i) t.RebuildCursor();
    const double rebuild_s = Seconds(start) / rebuilds;

    std::printf(
        "%8d  append %8.0f/s  walk %9.0f rec/s  bookmark %8.0f/s  recno %8.0f/s  "
        "insert %7.0f/s  edit %7.0f/s  delete %7.0f/s  rebuild %7.2f ms%s\n",
        n, n / append_s, n / walk_s, moves / bookmark_s, moves / recno_s, changes / insert_s,
        changes / edit_s, changes / delete_s, rebuild_s * 1000, sum + chars == 0 ? " " : "");
    t.Close();

    // Whole-table copies: restructure with one field added, and an import
    // of the table into a new one.
    t.SetIndexName("");
    t.Open();
    t.Close();
    t.TargetFieldDefs().push_back({"Extra", TFieldType::ftInteger, 0, false});
    const int32_t records = n;
    start = std::chrono::steady_clock::now();
    t.RestructureTable(false, "", vel::TCompressionLevel::clNone, 512);
    const double restructure_s = Seconds(start);
    t.Open();
    vel::TDataSource source;
    source.SetDataSet(&t);
    vel::TVelTable copy;
    copy.SetDatabaseName(dir);
    copy.SetTableName("copy");
    std::string log;
    start = std::chrono::steady_clock::now();
    copy.ImportTable(&source, &t.IndexDefs(), log);
    const double import_s = Seconds(start);
    std::printf("%8d  restructure %8.0f rec/s  import %8.0f rec/s\n", n, records / restructure_s,
                copy.RecordCount() / import_s);
    copy.Close();
    t.Close();
  }
  vel::vlEngineStop();
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  for (int32_t n : sizes) {
    Run(n);
    std::fflush(stdout);
  }
  return 0;
}
