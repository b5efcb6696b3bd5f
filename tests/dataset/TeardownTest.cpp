// A program that never stops the engine, and a library unloaded with the
// engine running, must end promptly and leave their changes in the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

// Runs a program; its exit status, or -1 when it had to be killed after 60 s.
int RunWithin60s(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int CountProbeRecords(const std::string& dir) {
  vlEngineStart();
  TVelTable t;
  t.SetDatabaseName(dir);
  t.SetTableName("Probe");
  t.Open();
  int n = t.RecordCount();
  t.Last();
  EXPECT_EQ(t.FieldByName("Note")->AsString(), std::string(200, static_cast<char>('a' + 49 % 26)));
  t.Close();
  vlEngineStop();
  return n;
}

TEST(TeardownTest, ProgramThatNeverStopsTheEngineExitsAndKeepsItsData) {
  test::TempDir dir;
  ASSERT_EQ(RunWithin60s({VEL_TEARDOWN_PROBE, dir.Path(), "50"}), 0);
  EXPECT_EQ(CountProbeRecords(dir.Path()), 50);
}

TEST(TeardownTest, LibraryUnloadedWithTheEngineRunningKeepsItsData) {
  test::TempDir dir;
  ASSERT_EQ(RunWithin60s({VEL_TEARDOWN_LOADER, VEL_TEARDOWN_LIB, dir.Path(), "50"}), 0);
  EXPECT_EQ(CountProbeRecords(dir.Path()), 50);
}

}  // namespace
}  // namespace vel
