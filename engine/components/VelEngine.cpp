/*
 * Holds the engine's process-wide state in one TEngineGlobals reached through Globals(), and hands
 * out references to its members. vlEngineStart creates the session list and the default session
 * and touches the store registry. vlEngineStop tears them down, and a namespace-scope stopper
 * calls it when static objects are destroyed. Sessions() and DefaultSession() start the engine on
 * first use, while vlGetDataManager and vlReleaseDataManager share data managers per table and
 * location under DataManagerLock.
 */
#include "engine/components/VelEngine.h"

#include "engine/platform/Immortal.h"

#include <algorithm>
#include <memory>

#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelSession.h"
#include "engine/components/VelSessionList.h"
#include "engine/components/VelSessionManager.h"
#include "engine/files/PFSManager.h"
#include "engine/platform/Exception.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

namespace {

struct TEngineGlobals {
  std::unique_ptr<TVelSessionList> sessions;
  TVelSession* default_session = nullptr;
  std::recursive_mutex database_manager_lock;
  std::recursive_mutex data_manager_lock;
  TDatabaseManagerList database_managers;
  TDataManagerList data_managers;
  std::unique_ptr<TVelSessionManager> default_handle;
  TVelSessionManager* current_handle = nullptr;
  bool started = false;
};

TEngineGlobals& Globals() { return Immortal<TEngineGlobals>(); }

// Stops the engine when the program (or the library) ends.
struct TEngineStopper {
  // Runs during static destruction; if the engine was already stopped or never started,
  // vlEngineStop returns at once.
  ~TEngineStopper() { vlEngineStop(); }
} engine_stopper;

}  // namespace

void vlEngineStart() {
  TEngineGlobals& g = Globals();
  if (g.started) return;
  // Set before the default session is built: its constructor calls Sessions(), which would
  // otherwise re-enter vlEngineStart.
  g.started = true;
  g.sessions = std::make_unique<TVelSessionList>();
  // The session list, not the globals, owns this session; being the first one added, it becomes
  // the default.
  g.default_session = new TVelSession(nullptr);
  g.default_session->SetSessionName("Default");
  (void)TPFSManager::Instance();
}

void vlEngineStop() {
  TEngineGlobals& g = Globals();
  if (!g.started) return;
  // Deletes every session, the default one too, so default_session is only cleared afterwards.
  g.sessions->CloseAll();
  g.sessions.reset();
  g.default_session = nullptr;
  // Oldest first, each manager is moved out and erased, then destroyed at the end of the
  // iteration.
  while (!g.data_managers.empty()) {
    std::unique_ptr<TVelDataManager> dm = std::move(g.data_managers.front());
    g.data_managers.erase(g.data_managers.begin());
  }
  while (!g.database_managers.empty()) {
    std::unique_ptr<TVelDatabaseManager> m = std::move(g.database_managers.front());
    g.database_managers.erase(g.database_managers.begin());
  }
  TPFSManager::Instance().Clear();
  g.default_handle.reset();
  g.current_handle = nullptr;
  g.started = false;
}

bool vlEngineStarted() { return Globals().started; }

TVelSessionList& Sessions() {
  if (!Globals().started) vlEngineStart();
  return *Globals().sessions;
}

TVelSession* DefaultSession() {
  if (!Globals().started) vlEngineStart();
  return Globals().default_session;
}

std::recursive_mutex& DatabaseManagerLock() { return Globals().database_manager_lock; }
std::recursive_mutex& DataManagerLock() { return Globals().data_manager_lock; }
TDatabaseManagerList& DatabaseManagers() { return Globals().database_managers; }
TDataManagerList& DataManagers() { return Globals().data_managers; }
std::unique_ptr<TVelSessionManager>& DefaultSessionHandle() { return Globals().default_handle; }
TVelSessionManager*& CurrentSessionHandle() { return Globals().current_handle; }

// Searches from the back, so the most recently added match wins. For example "Orders" and "ORDERS"
// under one manager path give the same data manager, while the same table under another path gets
// a new one. A null manager throws before the list is touched.
TVelDataManager* vlGetDataManager(const std::string& table_name, TVelDatabaseManager* manager) {
  std::lock_guard<std::recursive_mutex> lock(DataManagerLock());
  if (manager == nullptr) throw Exception("vlGetDataManager - nil pointer to DatabaseManager.");
  auto& list = DataManagers();
  const std::string key = LowerCase(table_name);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    TVelDataManager* dm = it->get();
    if (LowerCase(dm->TableName()) == key && dm->Files()->LocationPath() == manager->Path()) {
      return dm;
    }
  }
  auto dm = std::make_unique<TVelDataManager>(table_name, manager);
  // Tables stay open while their location is in use (see vlReleaseDataManager).
  dm->SetKeepOpen(true);
  list.push_back(std::move(dm));
  return list.back().get();
}

void vlReleaseDataManager(TVelDataManager* data_manager) {
  if (data_manager == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(DataManagerLock());
  if (data_manager->DatasetCount() > 0) return;
  auto& list = DataManagers();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const auto& dm) { return dm.get() == data_manager; });
  if (it == list.end()) return;
  std::unique_ptr<TVelDataManager> owned = std::move(*it);
  list.erase(it);
  if (!owned->Parked()) return;  // closed with owned
  // A table kept open goes to the end (most recently used); past the pool
  // size the least recently used kept tables are closed, after they have
  // left the list.
  list.push_back(std::move(owned));
  size_t parked = 0;
  for (const auto& dm : list) parked += dm->Parked() ? 1 : 0;
  TDataManagerList closing;
  // Walks from the front, where the least recently released parked managers sit, until the count
  // is back to kMaxKeptTables; with 65 parked, only the first parked one leaves. closing is
  // declared after the lock guard, so its managers are destroyed on return while DataManagerLock
  // is still held.
  for (auto p = list.begin(); parked > kMaxKeptTables && p != list.end();) {
    if (!(*p)->Parked()) {
      ++p;
      continue;
    }
    closing.push_back(std::move(*p));
    p = list.erase(p);
    --parked;
  }
}

void vlCloseKeptTables(const TvlTableFileProvider* location) {
  std::lock_guard<std::recursive_mutex> lock(DataManagerLock());
  auto& list = DataManagers();
  TDataManagerList closing;
  for (auto p = list.begin(); p != list.end();) {
    // Locations match by provider identity, not by path; managers that datasets still use stay
    // listed.
    if ((*p)->Files() != location || (*p)->DatasetCount() > 0) {
      ++p;
      continue;
    }
    closing.push_back(std::move(*p));
    p = list.erase(p);
  }
}

}  // namespace vel
