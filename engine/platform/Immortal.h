#pragma once

#include <memory>

namespace vel {

// A process-wide object that is never destroyed. The engine stops itself when
// the program ends or the library is unloaded, and that teardown may run
// after (or before) the destructors of other static objects; anything it can
// reach lives in one of these, so the order never matters.
template <class T>
T& Immortal() {
  static T& object = *new T;
  return object;
}

// A per-thread cache (a compression stream, a model arena) that stays safe
// to ask for while the thread's own objects are being destroyed at exit:
// once the thread's instance is gone, each caller gets a fresh object of its
// own for the call.
template <class T>
class TThreadCache {
 public:
  // The thread's instance, or a new one kept in `fallback` after teardown.
  static T& Get(std::unique_ptr<T>& fallback) {
    if (gone_) {
      fallback = std::make_unique<T>();
      return *fallback;
    }
    thread_local THolder holder;
    return holder.object;
  }

 private:
  struct THolder {
    T object;
    ~THolder() { gone_ = true; }
  };
  // Trivially destructible, so it can still be read during teardown.
  static inline thread_local bool gone_ = false;
};

}  // namespace vel
