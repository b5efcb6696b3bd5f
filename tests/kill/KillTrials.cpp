// Kill trials: a child process runs a mixed workload (inserts, updates and
// deletes with BLOBs and memos) on a table in a directory or a container,
// plain or encrypted, acknowledging each explicit flush on a pipe; it is
// killed with SIGKILL at a random moment. The database is then opened by a
// writer (which rolls back the unfinished unit), checked, and every record
// and BLOB compared with the acknowledged state, or a state between it and
// the changes of the batch after it.
//
//   vel_kill_trials [--trials N] [--seed S] [--max-delay-ms M] [--verbose]
//
// Prints the figures and exits with 1 when any trial lost an acknowledged
// change, left a database that does not open, or failed the check.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/ContainerCheck.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"

namespace vel {
namespace {

using enum TFieldType;

// K is the only fixed field the workload sets; RunChild and Verify reach it through
// FieldHeaders()[0], and they address Data and Notes as BLOB numbers 0 and 1 in WriteBLOBValue and
// ReadBLOBValue.
const TFieldDefs kFields = {{"K", ftInteger, 0, false},
                            {"S", ftString, 12, false},
                            {"Data", ftBlob, 0, false},
                            {"Notes", ftMemo, 0, false}};
// The child writes the same S value 's' into every record, so ByS holds only equal keys; Verify
// checks only that each index exists and lists every record.
const TIndexDefs kIndexes = {{"ByK", "K", "", "", ixUnique},
                             {"ByS", "S", "", "", ixCaseInsensitive}};

// The model of one record; the defaulted == compares K and both byte vectors, and Verify uses it
// to decide whether a record matches a model state.
struct TRow {
  int32_t K = 0;
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Notes;
  bool operator==(const TRow&) const = default;
};
using TState = std::map<uint32_t, TRow>;

// Hands the kind's settings to ConnectDataset; the other callbacks do nothing.
class TClient : public TvlDataManagerClient {
 public:
  TvlTableSettings settings;
  TvlTableSettings TableSettings() const override { return settings; }
  void ForceReadOnly() override {}
  void BuildIndexesProgress(int, bool, bool) override {}
};

// A fixed mix of the bits of x, with no state, so the child and the checker derive the same batch
// from the same numbers.
uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Fills n bytes from a shift-and-xor generator started at Mix(seed); "| 1" keeps the state
// nonzero, since that generator never leaves zero. Each byte is the top 8 bits of the state, so
// equal (n, seed) always give equal bytes.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = Mix(seed) | 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// One batch of the workload as changes by record ID, the same for the child
// (which makes them) and the checker (which replays them on the model).
struct TChange {
  enum { Insert, Update, Delete } Kind;
  uint32_t Id;
  TRow Row;
};

// Four inserts with IDs next_id..next_id+3, then, when the state has records, three updates and 2
// or 6 deletes of IDs taken from the state before this batch, so a new record is never changed in
// the batch that inserts it. Example: batch 0 on an empty state is just the inserts of IDs 1 to 4.
std::vector<TChange> Batch(const TState& state, uint32_t batch, uint32_t next_id) {
  std::vector<TChange> out;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t id = next_id + i;
    // Data gets h % 6000 bytes (0 to 5999); Notes is empty for even h and 40 to 939 bytes for odd
    // h.
    const uint32_t h = Mix(id * 7919 + batch);
    out.push_back(
        {TChange::Insert,
         id,
         {static_cast<int32_t>(id), Bytes(h % 6000, h), Bytes(h % 2 ? 40 + h % 900 : 0, h + 1)}});
  }
  std::vector<uint32_t> ids;
  for (const auto& [id, row] : state) ids.push_back(id);
  if (ids.empty()) return out;
  for (uint32_t i = 0; i < 3; ++i) {
    // std::map lists IDs in ascending order, so ids and the picks are the same in both processes
    // for the same state and batch; the same ID may be picked by more than one update.
    const uint32_t id = ids[Mix(batch * 31 + i) % ids.size()];
    const uint32_t h = Mix(id + batch * 1000003);
    TRow row = state.at(id);
    // K changes in every batch that updates the record: ID 3 updated in batch 2 gets 3 + 3 *
    // 1000000 = 3000003.
    row.K = static_cast<int32_t>(id + 1000000 * (batch + 1));
    row.Data = Bytes(h % 9000, h);
    // Only the first update of a batch replaces Notes; the others keep the memo copied from the
    // state.
    if (i == 0) row.Notes = Bytes(h % 300, h + 2);
    out.push_back({TChange::Update, id, row});
  }
  // More deletes once the table holds over 120 records, against four inserts per batch.
  const uint32_t deletes = ids.size() > 120 ? 6 : 2;
  for (uint32_t i = 0; i < deletes; ++i) {
    const uint32_t id = ids[Mix(batch * 17 + i + 5) % ids.size()];
    bool seen = false;
    // Each ID is deleted at most once per batch; a second delete would look up a record that is
    // already gone.
    for (const TChange& c : out) seen |= c.Kind == TChange::Delete && c.Id == id;
    if (!seen) out.push_back({TChange::Delete, id, {}});
  }
  return out;
}

// Replays changes in order: insert and update both store the whole row, delete erases. Deletes
// come last in a batch, so an ID both updated and deleted ends up absent.
void Apply(TState& state, const std::vector<TChange>& changes) {
  for (const TChange& c : changes) {
    if (c.Kind == TChange::Delete) {
      state.erase(c.Id);
    } else {
      state[c.Id] = c.Row;
    }
  }
}

struct TKind {
  const char* Name;
  bool Container;
  bool Encrypted;
};
// Trial t uses kKinds[t % 4], so the default 12 trials run each kind three times.
constexpr TKind kKinds[] = {{"directory", false, false},
                            {"directory-encrypted", false, true},
                            {"container", true, false},
                            {"container-encrypted", true, true}};

// Container kinds keep the database in the single file db.vdb inside the trial directory;
// directory kinds use the directory itself.
std::string Place(const std::string& dir, const TKind& kind) {
  return kind.Container ? dir + "/db.vdb" : dir;
}

// The creator, the child and the checker all use these settings, so an encrypted table is opened
// with the password it was made with.
TvlTableSettings Settings(const TKind& kind) {
  TvlTableSettings s;
  s.BLOBBlockSize = 512;
  s.BLOBCompression = 1;
  s.Encrypted = kind.Encrypted;
  s.Password = kind.Encrypted ? "kill" : "";
  return s;
}

// Linear scan for the record number holding the ID; -1 when no record has it.
int32_t RecNoOf(TVelDataManager& dm, uint32_t id) {
  for (int32_t r = 0; r < dm.RecordCount(); ++r) {
    if (TVelDataManager::RecordId(dm.GetRecord(r), dm.Geometry()) == id) return r;
  }
  return -1;
}

// The child: batches until killed, each acknowledged after its flush.
[[noreturn]] void RunChild(const std::string& dir, const TKind& kind, int ack_fd) {
  // The child's exit codes tell the parent it ended by itself: 2 when the table does not open, 3
  // on an exception, 4 when an acknowledgement cannot be written.
  try {
    TvlStoreLocation location(Place(dir, kind), kind.Container ? kStoreContainer : kStoreDisk);
    TVelDataManager dm("t", &location);
    TClient c;
    c.settings = Settings(kind);
    if (dm.ConnectDataset(&c) != kOpenOk) _exit(2);
    TState state;
    uint32_t next_id = 1;
    // state follows the same path as the checker's model, so Batch yields the same changes here
    // and in Verify.
    for (uint32_t batch = 0;; ++batch) {
      const std::vector<TChange> changes = Batch(state, batch, next_id);
      for (const TChange& ch : changes) {
        if (ch.Kind == TChange::Insert) {
          // A new record starts zeroed at RecordSize bytes with the ID at IdOffset and K
          // little-endian; after AppendRecord the record is taken to be the last one, and the
          // BLOBs go to that number.
          std::vector<uint8_t> rec(static_cast<size_t>(dm.Geometry().RecordSize), 0);
          StoreLe<uint32_t>(&rec[static_cast<size_t>(dm.Geometry().IdOffset())], ch.Id);
          StoreLe<int32_t>(&rec[static_cast<size_t>(dm.FieldHeaders()[0].Offset)], ch.Row.K);
          rec[static_cast<size_t>(dm.FieldHeaders()[1].Offset)] = 's';
          dm.AppendRecord(rec.data(), 0);
          const int32_t r = dm.RecordCount() - 1;
          dm.WriteBLOBValue(ch.Row.Data.data(), ch.Row.Data.size(), 0, r, false);
          dm.WriteBLOBValue(ch.Row.Notes.data(), ch.Row.Notes.size(), 1, r, false);
          // Example: batch 0 inserts IDs 1 to 4 and leaves next_id at 5.
          next_id = std::max(next_id, ch.Id + 1);
        } else if (ch.Kind == TChange::Update) {
          const int32_t r = RecNoOf(dm, ch.Id);
          // Copies the current record bytes, changes only K, and writes both BLOBs before
          // UpdateRecord stores the copy.
          std::vector<uint8_t> rec(dm.GetRecord(r), dm.GetRecord(r) + dm.Geometry().RecordSize);
          StoreLe<int32_t>(&rec[static_cast<size_t>(dm.FieldHeaders()[0].Offset)], ch.Row.K);
          dm.WriteBLOBValue(ch.Row.Data.data(), ch.Row.Data.size(), 0, r, false);
          dm.WriteBLOBValue(ch.Row.Notes.data(), ch.Row.Notes.size(), 1, r, false);
          dm.UpdateRecord(rec.data(), 0, r);
        } else {
          dm.vlDeleteRecord(0, RecNoOf(dm, ch.Id));
        }
      }
      Apply(state, changes);
      // The acknowledgement follows the flush: the number sent is the count of batches flushed,
      // and the parent keeps the last number read.
      dm.FlushBuffers();
      const std::string ack = std::to_string(batch + 1) + "\n";
      if (::write(ack_fd, ack.data(), ack.size()) < 0) _exit(4);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child: %s\n", e.what());
    _exit(3);
  }
}

struct TFigures {
  int trials = 0;
  int lost = 0;        // acknowledged changes not found
  int unopenable = 0;  // databases that did not open
  int check = 0;       // check failures (container check, index order)
  // Counted from the journal file that exists before the open below rolls it back; not a failure.
  int recovered = 0;   // trials that left a journal to roll back
};

// Opens what the killed child left and compares it with the model.
void Verify(const std::string& dir, const TKind& kind, uint32_t acked, TFigures& f, bool verbose) {
  // a is the state after the acknowledged batches, b the state after one more. Example with acked
  // 2: batches 0 and 1 go to both, batch 2 only to b.
  TState a, b;
  uint32_t next_id = 1;
  for (uint32_t batch = 0; batch <= acked; ++batch) {
    // Built from b, which before each batch equals the child's state at that batch.
    std::vector<TChange> changes = Batch(b, batch, next_id);
    for (const TChange& c : changes) {
      if (c.Kind == TChange::Insert) next_id = std::max(next_id, c.Id + 1);
    }
    if (batch < acked) Apply(a, changes);
    Apply(b, changes);
  }
  // The journal sits beside the container file ("<dir>/db.vdb-journal") or inside the directory
  // ("<dir>/.vdb-journal").
  const std::string journal =
      kind.Container ? Place(dir, kind) + "-journal" : dir + "/.vdb-journal";
  if (std::filesystem::exists(journal)) ++f.recovered;
  const std::string place = Place(dir, kind);
  try {
    TvlStoreLocation location(place, kind.Container ? kStoreContainer : kStoreDisk);
    TVelDataManager dm("t", &location);
    TClient c;
    c.settings = Settings(kind);
    if (dm.ConnectDataset(&c) != kOpenOk) throw Exception("the table does not open");
    TState found;
    bool bad_index = false;
    // Reads every record with its BLOBs; a second record with the same ID counts as an index
    // failure.
    for (int32_t r = 0; r < dm.RecordCount(); ++r) {
      const uint8_t* rec = dm.GetRecord(r);
      const uint32_t id = TVelDataManager::RecordId(rec, dm.Geometry());
      TRow row;
      row.K = LoadLe<int32_t>(rec + dm.FieldHeaders()[0].Offset);
      row.Data = dm.ReadBLOBValue(0, r);
      row.Notes = dm.ReadBLOBValue(1, r);
      if (found.count(id)) bad_index = true;
      found[id] = row;
    }
    // Both indexes must exist and each must list exactly one entry per record.
    if (dm.FindIndex("ByK") < 0 || dm.FindIndex("ByS") < 0) bad_index = true;
    for (size_t i = 0; i < dm.IndexCount(); ++i) {
      if (dm.Index(i).List.Count() != static_cast<size_t>(dm.RecordCount())) bad_index = true;
    }
    dm.DisconnectDataset(&c);
    // Each ID in a, b or what was found counts as lost only when it agrees with neither a nor b,
    // so records may mix both states. Example: an ID inserted only by the batch after the
    // acknowledged ones and absent from the table agrees with a.
    int lost = 0;
    std::map<uint32_t, bool> ids;
    for (const auto& [id, row] : a) ids[id] = true;
    for (const auto& [id, row] : b) ids[id] = true;
    for (const auto& [id, row] : found) ids[id] = true;
    for (const auto& [id, unused] : ids) {
      auto in = [&](const TState& s) { return s.count(id) != 0; };
      const bool ok_a = in(found) == in(a) && (!in(a) || found.at(id) == a.at(id));
      const bool ok_b = in(found) == in(b) && (!in(b) || found.at(id) == b.at(id));
      if (!ok_a && !ok_b) ++lost;
    }
    if (lost > 0 && verbose) std::fprintf(stderr, "  %d records differ\n", lost);
    f.lost += lost;
    if (bad_index) ++f.check;
  } catch (const std::exception& e) {
    // Any exception, including a failed open, counts the database as unopenable and skips the
    // comparison.
    ++f.unopenable;
    if (verbose) std::fprintf(stderr, "  does not open: %s\n", e.what());
  }
  TPFSManager::Instance().Clear();
  if (kind.Container) {
    try {
      // For container kinds the file is also opened on its own and its structure checked; any
      // error listed or thrown counts as a check failure.
      TVSFSPlainFileSystem probe(place, false, false, true, TDatabaseFileMode::dfmNormal, "");
      if (!CheckContainer(probe.Container()).Errors.empty()) ++f.check;
    } catch (const std::exception& e) {
      ++f.check;
      if (verbose) std::fprintf(stderr, "  check: %s\n", e.what());
    }
  }
}

int Main(int argc, char** argv) {
  int trials = 12;
  // The seed is printed with every failed trial and in the summary, so the same delays can be
  // drawn again with --seed.
  uint32_t seed = static_cast<uint32_t>(std::random_device{}());
  int max_delay_ms = 300;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--trials" && i + 1 < argc) {
      trials = std::atoi(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--max-delay-ms" && i + 1 < argc) {
      max_delay_ms = std::atoi(argv[++i]);
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: %s [--trials N] [--seed S] [--max-delay-ms M] [--verbose]\n",
                   argv[0]);
      return 2;
    }
  }
  std::mt19937 rng(seed);
  std::map<std::string, TFigures> by_kind;
  long acks = 0;
  for (int t = 0; t < trials; ++t) {
    const TKind& kind = kKinds[t % 4];
    // mkdtemp replaces the X characters of tmpl in place with a new directory's name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellum-kill-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 2;
    const std::string dir = tmpl;
    {
      // Container kinds need the database file before the table can be created in it; the block
      // ends before the fork, so the maker and its location are gone when the child opens the
      // table itself.
      if (kind.Container && !TPFSManager::Instance().CreateDatabaseFile(
                                Place(dir, kind), "", TDatabaseFileMode::dfmNormal, false)) {
        return 2;
      }
      TvlStoreLocation location(Place(dir, kind), kind.Container ? kStoreContainer : kStoreDisk);
      TVelDataManager maker("t", &location);
      maker.SetSettings(Settings(kind));
      maker.CreateTable(kFields, kIndexes, 100, false);
    }
    TPFSManager::Instance().Clear();
    int fds[2];
    if (::pipe(fds) != 0) return 2;
    // The child never returns from RunChild. The parent closes its own write end, so after the
    // kill the read loop ends at end of file instead of waiting.
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      ::close(fds[0]);
      RunChild(dir, kind, fds[1]);
    }
    ::close(fds[1]);
    // Delay uniform from 0 to max_delay_ms milliseconds in microseconds: the default 300 gives 0
    // to 300000.
    const int delay_us = static_cast<int>(rng() % static_cast<uint32_t>(max_delay_ms * 1000 + 1));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    uint32_t acked = 0;
    // The last complete line wins and a line without its newline is ignored: "1\n2\n3" gives acked
    // 2.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      acked = static_cast<uint32_t>(std::stoul(text.substr(at, nl - at)));
    }
    acks += acked;
    // A child that exited rather than being killed failed on its own; the trial is still verified.
    if (WIFEXITED(status)) {
      std::fprintf(stderr, "trial %d: the child ended by itself (status %d)\n", t,
                   WEXITSTATUS(status));
      ++by_kind[kind.Name].unopenable;
    }
    TFigures& f = by_kind[kind.Name];
    ++f.trials;
    // Copied after the trial count so the comparison below sees only what Verify added for this
    // trial.
    const TFigures before = f;
    Verify(dir, kind, acked, f, verbose);
    // A failed trial's directory is kept for inspection; a passing one is removed, ignoring
    // errors.
    if (f.lost != before.lost || f.unopenable != before.unopenable || f.check != before.check) {
      std::fprintf(stderr, "trial %d (%s, %u acknowledged, seed %u): failed; kept in %s\n", t,
                   kind.Name, acked, seed, dir.c_str());
    } else {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
  TFigures total;
  std::printf("%-22s %7s %7s %11s %7s %10s\n", "store", "trials", "lost", "unopenable", "check",
              "recovered");
  for (const auto& [name, f] : by_kind) {
    std::printf("%-22s %7d %7d %11d %7d %10d\n", name.c_str(), f.trials, f.lost, f.unopenable,
                f.check, f.recovered);
    total.trials += f.trials;
    total.lost += f.lost;
    total.unopenable += f.unopenable;
    total.check += f.check;
    total.recovered += f.recovered;
  }
  std::printf("%-22s %7d %7d %11d %7d %10d   (%ld acknowledged flushes, seed %u)\n", "all",
              total.trials, total.lost, total.unopenable, total.check, total.recovered, acks, seed);
  // Recovered trials are not failures; lost records, unopenable databases and check failures each
  // make the exit status 1.
  return total.lost + total.unopenable + total.check == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vel

int main(int argc, char** argv) { return vel::Main(argc, argv); }
