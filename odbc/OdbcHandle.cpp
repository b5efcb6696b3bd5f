#include "odbc/OdbcHandle.h"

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
  signature_ = 0;
}

const std::string& TVelOdbcHandle::Secret() const {
  static const std::string kNone;
  return kNone;
}

TVelOdbcHandle* TVelOdbcHandle::Find(const void* handle, TVelHandleKind kind) {
  if (handle == nullptr) return nullptr;
  THandleRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.handles.find(static_cast<const TVelOdbcHandle*>(handle));
  if (it == r.handles.end()) return nullptr;
  TVelOdbcHandle* h = const_cast<TVelOdbcHandle*>(*it);
  return h->signature_ == static_cast<uint32_t>(kind) ? h : nullptr;
}

}  // namespace vel
