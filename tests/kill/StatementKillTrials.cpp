// Statement kill trials: a child process runs SQL statements through the
// query component on a directory database (single-row inserts, updates and
// deletes by key, and updates of every one of 10 500 rows) and acknowledges
// on a pipe each
// statement that returned; it is killed with SIGKILL at a random moment. The
// database is then opened again: its rows must be those after the
// acknowledged statements, or after one more (the statement that was running
// may have committed before the kill), never a part of a statement.
//
//   vel_statement_kill_trials [--trials N] [--seed S] [--max-delay-ms M]
//
// Exits with 1 when a trial lost an acknowledged statement or kept a part of
// one; scripts/kill-trials.sh runs the long form.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Field.h"
#include "engine/query/VelQuery.h"

namespace vel {
namespace {

using TRows = std::map<int, int>;  // K -> V

// Rows the table starts with (keys -1, -2, ...): an update of every row
// changes more records than the table's write-behind log holds, so parts of
// it reach the files before the statement ends.
constexpr int kStartRows = 10500;

// The text of statement i (from 1) and its effect on the rows.
std::string Statement(int i, TRows* rows) {
  switch (i % 4) {
    case 1:
      if (rows) (*rows)[i] = 0;
      return "INSERT INTO t (k, v) VALUES (" + std::to_string(i) + ", 0)";
    case 2:
      if (rows) {
        for (auto& [k, v] : *rows) v += 1;
      }
      return "UPDATE t SET v = v + 1";
    case 3:
      if (rows && rows->count(i - 2)) (*rows)[i - 2] += 100;
      return "UPDATE t SET v = v + 100 WHERE k = " + std::to_string(i - 2);
    default:
      if (rows) rows->erase(i - 7);
      return "DELETE FROM t WHERE k = " + std::to_string(i - 7);
  }
}

TRows Expected(int statements) {
  TRows rows;
  for (int k = 1; k <= kStartRows; ++k) rows[-k] = 0;
  for (int i = 1; i <= statements; ++i) Statement(i, &rows);
  return rows;
}

[[noreturn]] void RunChild(const std::string& dir, int fd) {
  vlEngineStart();
  TVelQuery q;
  q.SetDatabaseName(dir);
  for (int i = 1;; ++i) {
    q.SetSQL(Statement(i, nullptr));
    q.ExecSQL();
    const std::string ack = std::to_string(i) + "\n";
    if (::write(fd, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) ::_exit(3);
  }
}

TRows Read(const std::string& dir) {
  vlEngineStart();
  TRows rows;
  {
    TVelQuery q;
    q.SetDatabaseName(dir);
    q.SetSQL("SELECT k, v FROM t");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      rows[q.Fields()[0]->AsInteger()] = q.Fields()[1]->AsInteger();
    }
  }
  vlEngineStop();
  return rows;
}

int Main(int argc, char** argv) {
  int trials = 8;
  uint32_t seed = static_cast<uint32_t>(std::random_device{}());
  int max_delay_ms = 500;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--trials" && i + 1 < argc) {
      trials = std::atoi(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--max-delay-ms" && i + 1 < argc) {
      max_delay_ms = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--trials N] [--seed S] [--max-delay-ms M]\n", argv[0]);
      return 2;
    }
  }
  std::mt19937 rng(seed);
  int failed = 0;
  long acknowledged = 0;
  for (int t = 0; t < trials; ++t) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellum-kill-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 2;
    const std::string dir = tmpl;
    vlEngineStart();
    {
      TVelTable table;
      table.SetDatabaseName(dir);
      table.SetTableName("T");
      for (const char* name : {"K", "V"}) {
        TFieldDef d;
        d.Name = name;
        d.DataType = TFieldType::ftInteger;
        table.FieldDefs().push_back(d);
      }
      table.CreateTable();
      table.AddIndex("ByK", "K", "", "", ixUnique);
      table.Open();
      for (int k = 1; k <= kStartRows; ++k) {
        table.Append();
        table.Fields()[0]->SetAsInteger(-k);
        table.Fields()[1]->SetAsInteger(0);
        table.Post();
      }
    }
    vlEngineStop();
    int fds[2];
    if (::pipe(fds) != 0) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      ::close(fds[0]);
      RunChild(dir, fds[1]);
    }
    ::close(fds[1]);
    const auto delay_us = static_cast<int>(rng() % static_cast<uint32_t>(max_delay_ms * 1000 + 1));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int acked = 0;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      acked = std::stoi(text.substr(at, nl - at));
    }
    acknowledged += acked;
    std::string problem;
    if (WIFEXITED(status)) problem = "the child ended by itself";
    try {
      const TRows rows = Read(dir);
      if (rows != Expected(acked) && rows != Expected(acked + 1)) {
        problem = "the rows are neither those after " + std::to_string(acked) +
                  " statements nor after one more";
      }
    } catch (const std::exception& e) {
      problem = std::string("the database does not read: ") + e.what();
    }
    if (!problem.empty()) {
      ++failed;
      std::fprintf(stderr, "trial %d (%d acknowledged, seed %u): %s; kept in %s\n", t, acked, seed,
                   problem.c_str(), dir.c_str());
    } else {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
  std::printf("%d trials, %d failed, %ld acknowledged statements (seed %u)\n", trials, failed,
              acknowledged, seed);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vel

int main(int argc, char** argv) { return vel::Main(argc, argv); }
