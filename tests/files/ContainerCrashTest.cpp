/*
 * Checks that the single-file container stays sound when its writes start failing partway through
 * a fixed workload. The workload creates, appends, truncates, deletes and renames files (one
 * rename into nested folders) and finishes by adding nine small files. A first run from a copy of
 * an empty container counts every write the hook sees. Each later run starts from a fresh copy and
 * fails every write from the n-th on, for n stepping by the stride. Each container is then
 * reopened with no hook set. It must pass CheckContainer, hold each finished step's file with the
 * same bytes, and list no file beyond those and the ones the interrupted step touched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/files/ContainerCheck.h"
#include "engine/files/ContainerFaults.h"
#include "engine/files/FileSettings.h"
#include "engine/files/VSingleFileSystem.h"
#include "engine/platform/Exception.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

constexpr uint16_t kCreate = TPageFileManager::kModeCreate;
constexpr uint16_t kReadWrite = 2;

// The seed shifts every byte, so data from different steps differs. The i >> 9 term adds one every
// 512 bytes, so the sequence does not simply repeat the 256-byte period of i * 7.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed * 31 + (i >> 9));
  return v;
}

using Model = std::map<std::string, std::vector<uint8_t>>;

// One change to the container and what it does to the model; `touches` names
// the files whose content is undefined when the change is interrupted.
struct Step {
  std::vector<std::string> touches;
  // Returns false when the container reports the change as failed; a thrown Exception is treated
  // the same by RunWorkload.
  std::function<bool(TVSingleFileSystem&)> run;
  // Runs only after `run` succeeded and no write had failed, so the model holds exactly the
  // finished steps.
  std::function<void(Model&)> apply;
};

// Gets true only when FileWrite reports the whole buffer written. A negative handle returns false
// before anything is written. Flush and close still run after a short write, so the handle is not
// left open for the next step.
bool Write(TVSingleFileSystem& c, const std::string& name, uint16_t mode, int64_t at,
           const std::vector<uint8_t>& data) {
  int32_t h = c.FileOpen(name, mode, "");
  if (h < 0) return false;
  c.FileSeek(h, 0, at);
  bool ok = c.FileWrite(h, data.data(), static_cast<int64_t>(data.size())) ==
            static_cast<int64_t>(data.size());
  c.FileFlush(h);
  c.FileClose(h);
  return ok;
}

// Built anew on each call, so every run walks through identical steps and identical data.
std::vector<Step> Workload() {
  std::vector<Step> steps;
  // Both closures capture `data` by value, so each Step carries its own copy of its bytes.
  auto put = [](const std::string& name, std::vector<uint8_t> data) {
    return Step{{name},
                [=](TVSingleFileSystem& c) { return Write(c, name, kCreate, 0, data); },
                [=](Model& m) { m[name] = data; }};
  };
  steps.push_back(put("a.dat", Pattern(5000, 1)));
  steps.push_back(put("b.dat", Pattern(40000, 2)));
  // Writes at offset 5000, the current end of the 5000-byte file, so a.dat grows to 14000 bytes.
  // The model appends the same Pattern(9000, 3).
  steps.push_back(
      {{"a.dat"},
       [](TVSingleFileSystem& c) { return Write(c, "a.dat", kReadWrite, 5000, Pattern(9000, 3)); },
       [](Model& m) {
         auto tail = Pattern(9000, 3);
         m["a.dat"].insert(m["a.dat"].end(), tail.begin(), tail.end());
       }});
  steps.push_back({{"b.dat"},
                   [](TVSingleFileSystem& c) {
                     int32_t h = c.FileOpen("b.dat", kReadWrite, "");
                     bool ok = h >= 0 && c.FileSetSize(h, 3000) == 3000;
                     c.FileClose(h);
                     return ok;
                   },
                   [](Model& m) { m["b.dat"].resize(3000); }});
  steps.push_back({{"a.dat"},
                   [](TVSingleFileSystem& c) { return c.DeleteFile("a.dat"); },
                   [](Model& m) { m.erase("a.dat"); }});
  steps.push_back(put("c.dat", Pattern(30000, 4)));
  // Both names are listed because an interrupted rename may leave either of them in the container.
  steps.push_back({{"b.dat", "d.dat"},
                   [](TVSingleFileSystem& c) { return c.RenameFile("b.dat", "d.dat"); },
                   [](Model& m) {
                     m["d.dat"] = m["b.dat"];
                     m.erase("b.dat");
                   }});
  steps.push_back(put("z.dat", Pattern(100, 5)));
  // Moving z.dat to x/y/z.dat creates the folder x in the root. The listing check below skips that
  // name.
  steps.push_back({{"z.dat", "x/y/z.dat"},
                   [](TVSingleFileSystem& c) { return c.RenameFile("z.dat", "x/y/z.dat"); },
                   [](Model& m) {
                     m["x/y/z.dat"] = m["z.dat"];
                     m.erase("z.dat");
                   }});
  // Nine 700-byte files, f0 to f8, which add many directory entries after the renames.
  for (int i = 0; i < 9; ++i) steps.push_back(put("f" + std::to_string(i), Pattern(700, 6 + i)));
  return steps;
}

// Runs the workload with writes failing from the n-th on (0: never).
// Returns the model of every completed step and the files of the step that
// was interrupted.
void RunWorkload(const std::string& path, int64_t fail_from, int64_t& writes, Model& done,
                 std::vector<std::string>& in_flight) {
  writes = 0;
  bool failed = false;
  // `failed` latches once the count reaches fail_from, so every later write fails too. The step
  // loop checks it as well, which stops the run when a step reported success although one of its
  // writes had failed.
  vlSetContainerWriteHook([&]() {
    ++writes;
    if (fail_from > 0 && writes >= fail_from) failed = true;
    return !failed;
  });
  try {
    // The outer try covers opening and closing the container. Anything they throw is swallowed, so
    // the checks afterwards still examine whatever reached the file.
    TVSingleFileSystem c(path, kReadWrite, "", false, 4096, 8, -1);
    for (const Step& s : Workload()) {
      // Set before the step runs and cleared only after its model update, so after a break it
      // names the interrupted step's files.
      in_flight = s.touches;
      bool ok = false;
      try {
        ok = s.run(c);
      } catch (const Exception&) {
        ok = false;
      }
      // Stops at the first failure. Later steps would otherwise run on a container whose state the
      // model no longer describes.
      if (!ok || failed) break;
      s.apply(done);
      in_flight.clear();
    }
  } catch (const Exception&) {
  }
  // Clears the global hook, so the reopen and the checks that follow write normally.
  vlSetContainerWriteHook(nullptr);
}

// stride: every how many writes a fault is tried.
void FaultAtEveryWrite(int64_t stride) {
  test::TempDir dir;
  // Created once and copied for every run, so each run starts from the same empty container.
  const std::string base = dir.File("base.vdb");
  { TVSingleFileSystem c(base, kCreate, "", false, 4096, 8, -1); }
  int64_t total = 0;
  {
    Model m;
    std::vector<std::string> flight;
    std::filesystem::copy_file(base, dir.File("count.vdb"));
    // A fail_from of 0 never fails a write, so this run completes and `total` becomes the
    // workload's write count.
    RunWorkload(dir.File("count.vdb"), 0, total, m, flight);
    ASSERT_TRUE(flight.empty());
  }
  ASSERT_GT(total, 30);
  // Going up to total + 1 includes one run whose fault comes after the last write, where `done`
  // holds every step. With stride 3, n takes the values 1, 4, 7 and so on.
  for (int64_t n = 1; n <= total + 1; n += stride) {
    SCOPED_TRACE("fault at write " + std::to_string(n));
    const std::string path = dir.File("run" + std::to_string(n) + ".vdb");
    std::filesystem::copy_file(base, path);
    Model done;
    std::vector<std::string> in_flight;
    int64_t writes = 0;
    RunWorkload(path, n, writes, done, in_flight);
    // Reopened without the hook, as a program restarting after the fault would open it.
    TVSingleFileSystem c(path, kReadWrite, "", false, 4096, 8, -1);
    TvlContainerReport report = CheckContainer(c);
    for (const std::string& e : report.Errors) ADD_FAILURE() << e;
    for (const auto& [name, data] : done) {
      // The interrupted step's files are skipped, because their content is undefined.
      if (std::find(in_flight.begin(), in_flight.end(), name) != in_flight.end()) continue;
      int32_t h = c.FileOpen(name, kReadWrite, "");
      // An ASSERT returns from FaultAtEveryWrite, so one lost file ends the whole sweep.
      ASSERT_GE(h, 0) << name << " lost";
      std::vector<uint8_t> back(static_cast<size_t>(c.FileGetSize(h)));
      c.FileRead(h, back.data(), static_cast<int64_t>(back.size()));
      c.FileClose(h);
      EXPECT_EQ(back, data) << name;
    }
    // Files that were never written must not appear, but for the one in flight.
    TVSFSSearchRec rec;
    // FindFirst and FindNext return 0 for each match found.
    for (int rc = c.FindFirst("*", 0, rec); rc == 0; rc = c.FindNext(rec)) {
      if (rec.Name == "x") continue;
      bool known = done.count(rec.Name) ||
                   std::find(in_flight.begin(), in_flight.end(), rec.Name) != in_flight.end();
      EXPECT_TRUE(known) << rec.Name;
    }
    c.FindClose(rec);
    // Each run's copy is deleted, so the sweep's disk use stays at about one container at a time.
    std::filesystem::remove(path);
  }
}

TEST(ContainerCrashTest, AFaultAtAnyWriteLeavesASoundContainerWithEveryFinishedChange) {
  FaultAtEveryWrite(1);
}

// The sync setting holds a unit's overwrites until its commit: a fault at
// any write still leaves every finished change and nothing half done
// (every third write: each run waits for the disk).
TEST(ContainerCrashTest, AFaultAtAnyWriteUnderTheSyncSetting) {
  // The global setting is saved here and restored after the sweep, so tests that run later see its
  // earlier value.
  const bool saved = FileSettings().SyncOnFlush;
  FileSettings().SyncOnFlush = true;
  FaultAtEveryWrite(3);
  FileSettings().SyncOnFlush = saved;
}

}  // namespace
}  // namespace vel
