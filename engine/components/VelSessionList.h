#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vel {

class TVelSession;

// Every session of the process (not owning), the auto-name numbers in use,
// and the session lock: one re-entrant critical section for the whole
// process under which all engine work runs.
class TVelSessionList {
 public:
  TVelSessionList() = default;
  ~TVelSessionList();  // destroys every session, last first
  TVelSessionList(const TVelSessionList&) = delete;
  TVelSessionList& operator=(const TVelSessionList&) = delete;

  void AddSession(TVelSession* session);
  void RemoveSession(TVelSession* session);
  void CloseAll();
  // Empty name: the default session; otherwise by name without case.
  TVelSession* FindSession(const std::string& name);
  // As FindSession; none raises 1072.
  TVelSession* GetSession(const std::string& name);
  std::vector<TVelSession*> List();
  size_t Count();

  std::recursive_mutex& SessionLock() { return session_lock_; }
  // Lowest free auto-name number, now taken.
  int32_t TakeAutoNameNumber();
  void ReleaseAutoNameNumber(int32_t number);

 private:
  std::mutex list_mutex_;
  std::vector<TVelSession*> sessions_;
  std::vector<bool> auto_numbers_;
  std::recursive_mutex session_lock_;
};

}  // namespace vel
