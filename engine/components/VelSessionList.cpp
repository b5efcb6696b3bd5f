/*
 * Keeps a non-owning list of sessions guarded by list_mutex_, kept apart from the recursive
 * session lock it also holds, plus flags for the auto-name numbers in use. Sessions add and remove
 * themselves, and CloseAll deletes them from the back.
 */
#include "engine/components/VelSessionList.h"

#include <algorithm>

#include "engine/components/VelSession.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

TVelSessionList::~TVelSessionList() { CloseAll(); }

void TVelSessionList::AddSession(TVelSession* session) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  sessions_.push_back(session);
}

void TVelSessionList::RemoveSession(TVelSession* session) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

std::vector<TVelSession*> TVelSessionList::List() {
  std::lock_guard<std::mutex> lock(list_mutex_);
  return sessions_;
}

size_t TVelSessionList::Count() {
  std::lock_guard<std::mutex> lock(list_mutex_);
  return sessions_.size();
}

void TVelSessionList::CloseAll() {
  // list_mutex_ is released before delete because the session's destructor calls RemoveSession,
  // which takes the same non-recursive mutex. Afterwards the entry is popped only if the
  // destructor left it there, so each pass shortens the list.
  for (;;) {
    TVelSession* last = nullptr;
    {
      std::lock_guard<std::mutex> lock(list_mutex_);
      if (sessions_.empty()) return;
      last = sessions_.back();
    }
    delete last;  // removes itself
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (!sessions_.empty() && sessions_.back() == last) sessions_.pop_back();
  }
}

TVelSession* TVelSessionList::FindSession(const std::string& name) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  if (name.empty()) {
    for (TVelSession* s : sessions_) {
      if (s->IsDefault()) return s;
    }
    return nullptr;
  }
  const std::string key = LowerCase(name);
  for (TVelSession* s : sessions_) {
    if (LowerCase(s->SessionName()) == key) return s;
  }
  return nullptr;
}

TVelSession* TVelSessionList::GetSession(const std::string& name) {
  TVelSession* s = FindSession(name);
  if (s == nullptr) throw VlmException(vlm_error::kInvalidSessionName, "", {name});
  return s;
}

int32_t TVelSessionList::TakeAutoNameNumber() {
  // Reuses the lowest freed slot: with 0, 1 and 2 taken and 1 released, the next call returns 1,
  // and the flags grow only when none is free.
  for (size_t i = 0; i < auto_numbers_.size(); ++i) {
    if (!auto_numbers_[i]) {
      auto_numbers_[i] = true;
      return static_cast<int32_t>(i);
    }
  }
  auto_numbers_.push_back(true);
  return static_cast<int32_t>(auto_numbers_.size() - 1);
}

void TVelSessionList::ReleaseAutoNameNumber(int32_t number) {
  // Negative or unknown numbers, such as the -1 of a session without an auto name, are ignored.
  if (number >= 0 && static_cast<size_t>(number) < auto_numbers_.size()) {
    auto_numbers_[static_cast<size_t>(number)] = false;
  }
}

}  // namespace vel
