// Fills a table and leaves the engine running: the process (or the library)
// must stop it on its way out, flushing what was written.
#include "tests/dataset/teardown/Probe.h"

#include <memory>
#include <string>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"

namespace vel::test {

namespace {

// Outlives main on purpose: destroyed after (or before) the engine stops.
std::unique_ptr<TVelTable> g_open_table;

}  // namespace

int FillAndLeaveOpen(const char* directory, int records) {
  vlEngineStart();
  std::string dir = directory;
  {
    TVelTable t;
    t.SetDatabaseName(dir);
    t.SetTableName("Probe");
    t.FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                     {"Name", TFieldType::ftString, 20, false},
                     {"Note", TFieldType::ftMemo, 0, false}};
    t.IndexDefs() = {{"ByName", "Name", "", "", 0}};
    t.CreateTable();
  }
  g_open_table = std::make_unique<TVelTable>();
  g_open_table->SetDatabaseName(dir);
  g_open_table->SetTableName("Probe");
  g_open_table->Open();
  for (int i = 0; i < records; ++i) {
    g_open_table->Append();
    g_open_table->FieldByName("Name")->SetAsString("name " + std::to_string(i));
    g_open_table->FieldByName("Note")->SetAsString(
        std::string(200, static_cast<char>('a' + i % 26)));
    g_open_table->Post();
  }
  return 0;
}

}  // namespace vel::test

extern "C" __attribute__((visibility("default"))) int vel_probe_fill(const char* directory,
                                                                     int records) {
  return vel::test::FillAndLeaveOpen(directory, records);
}
