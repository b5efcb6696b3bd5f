#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vel {

class TVelSessionList;
class TVelSession;
class TVelSessionManager;
class TVelDatabaseManager;
class TVelDataManager;
class TvlTableFileProvider;

// The engine's process-wide state: the session list with the default
// session "Default", the database-manager and data-manager locks and lists,
// and the store registry. Start creates them in that order; Stop frees the
// sessions (every database, every dataset), then every data manager, then
// every database manager, then the stores.
void vlEngineStart();
void vlEngineStop();
bool vlEngineStarted();

// The session list (the engine starts on first use).
TVelSessionList& Sessions();
TVelSession* DefaultSession();

// Lock order: session lock -> database-manager lock -> data-manager lock ->
// store registry.
std::recursive_mutex& DatabaseManagerLock();
std::recursive_mutex& DataManagerLock();

// The registries own their managers: a manager is destroyed by taking it out
// of its list first, so that nobody finds it while it closes its files.
using TDatabaseManagerList = std::vector<std::unique_ptr<TVelDatabaseManager>>;
using TDataManagerList = std::vector<std::unique_ptr<TVelDataManager>>;
TDatabaseManagerList& DatabaseManagers();
TDataManagerList& DataManagers();

// The process-wide handle of the default session (created once by it), and
// the handle of the session that last took the engine lock.
std::unique_ptr<TVelSessionManager>& DefaultSessionHandle();
TVelSessionManager*& CurrentSessionHandle();

// The table's shared data manager in that location, created when needed.
TVelDataManager* vlGetDataManager(const std::string& table_name, TVelDatabaseManager* manager);
// Destroys a data manager that no dataset uses any more.
void vlReleaseDataManager(TVelDataManager* data_manager);
// Closes and forgets the tables of a location that are kept open with no
// cursor (the location's manager is going away).
void vlCloseKeptTables(const TvlTableFileProvider* location);
// How many tables without a cursor stay open, over all locations.
inline constexpr size_t kMaxKeptTables = 64;

}  // namespace vel
