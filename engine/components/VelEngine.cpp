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
  std::vector<TVelDatabaseManager*> database_managers;
  std::vector<TVelDataManager*> data_managers;
  TVelSessionManager* default_handle = nullptr;
  TVelSessionManager* current_handle = nullptr;
  bool started = false;
};

TEngineGlobals& Globals() { return Immortal<TEngineGlobals>(); }

// Stops the engine when the program (or the library) ends.
struct TEngineStopper {
  ~TEngineStopper() { vlEngineStop(); }
} engine_stopper;

}  // namespace

void vlEngineStart() {
  TEngineGlobals& g = Globals();
  if (g.started) return;
  g.started = true;
  g.sessions = std::make_unique<TVelSessionList>();
  g.default_session = new TVelSession(nullptr);
  g.default_session->SetSessionName("Default");
  (void)TPFSManager::Instance();
}

void vlEngineStop() {
  TEngineGlobals& g = Globals();
  if (!g.started) return;
  g.sessions->CloseAll();
  g.sessions.reset();
  g.default_session = nullptr;
  while (!g.data_managers.empty()) {
    TVelDataManager* dm = g.data_managers.front();
    g.data_managers.erase(g.data_managers.begin());
    try {
      delete dm;
    } catch (...) {
    }
  }
  while (!g.database_managers.empty()) {
    TVelDatabaseManager* m = g.database_managers.front();
    delete m;  // removes itself
    if (!g.database_managers.empty() && g.database_managers.front() == m) {
      g.database_managers.erase(g.database_managers.begin());
    }
  }
  TPFSManager::Instance().Clear();
  delete g.default_handle;
  g.default_handle = nullptr;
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
std::vector<TVelDatabaseManager*>& DatabaseManagers() { return Globals().database_managers; }
std::vector<TVelDataManager*>& DataManagers() { return Globals().data_managers; }
TVelSessionManager*& DefaultSessionHandle() { return Globals().default_handle; }
TVelSessionManager*& CurrentSessionHandle() { return Globals().current_handle; }

TVelDataManager* vlGetDataManager(const std::string& table_name, TVelDatabaseManager* manager) {
  std::lock_guard<std::recursive_mutex> lock(DataManagerLock());
  if (manager == nullptr) throw Exception("vlGetDataManager - nil pointer to DatabaseManager.");
  auto& list = DataManagers();
  const std::string key = LowerCase(table_name);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    TVelDataManager* dm = *it;
    if (LowerCase(dm->TableName()) == key && dm->Files()->LocationPath() == manager->Path()) {
      return dm;
    }
  }
  auto* dm = new TVelDataManager(table_name, manager);
  list.push_back(dm);
  return dm;
}

void vlReleaseDataManager(TVelDataManager* data_manager) {
  if (data_manager == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(DataManagerLock());
  if (data_manager->DatasetCount() > 0) return;
  auto& list = DataManagers();
  auto it = std::find(list.begin(), list.end(), data_manager);
  if (it == list.end()) return;
  list.erase(it);
  delete data_manager;
}

}  // namespace vel
