#include "odbc/OdbcHandle.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "engine/platform/Immortal.h"

namespace vel {
namespace {

// Every live record; guarded by its mutex because handles of different
// connections are used from different threads.
struct THandleRegistry {
  std::mutex lock;
  std::unordered_set<const TVelOdbcHandle*> handles;
};

THandleRegistry& Registry() { return Immortal<THandleRegistry>(); }

// Every call looks its handle up; a thread that asks for the handle it
// found last gets it without the registry's lock unless a record was
// freed since (the count of freed records moved on).
std::atomic<uint64_t> g_freed{0};
struct TLastFound {
  const void* handle = nullptr;
  TVelOdbcHandle* record = nullptr;
  uint64_t freed = 0;
};
thread_local TLastFound t_last;

}  // namespace

TVelOdbcHandle::TVelOdbcHandle(TVelHandleKind kind) : signature_(static_cast<uint32_t>(kind)) {
  THandleRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.handles.insert(this);
}

TVelOdbcHandle::~TVelOdbcHandle() {
  THandleRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.handles.erase(this);
  g_freed.fetch_add(1, std::memory_order_release);
  signature_ = 0;
}

const std::string& TVelOdbcHandle::Secret() const {
  static const std::string kNone;
  return kNone;
}

TVelOdbcHandle* TVelOdbcHandle::Find(const void* handle, TVelHandleKind kind) {
  if (handle == nullptr) return nullptr;
  const uint64_t freed = g_freed.load(std::memory_order_acquire);
  TVelOdbcHandle* h = nullptr;
  if (t_last.handle == handle && t_last.freed == freed) {
    h = t_last.record;
  } else {
    THandleRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(static_cast<const TVelOdbcHandle*>(handle));
    if (it == r.handles.end()) return nullptr;
    h = const_cast<TVelOdbcHandle*>(*it);
    t_last = {handle, h, freed};
  }
  return h->signature_ == static_cast<uint32_t>(kind) ? h : nullptr;
}

}  // namespace vel
