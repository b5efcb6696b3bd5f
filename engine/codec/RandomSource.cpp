/*
 * Returns the random source installed through vlSetRandomSource, or else a system source that
 * fills buffers from getrandom and loops until every requested byte is written.
 */
#include "engine/codec/RandomSource.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "engine/platform/Exception.h"

namespace vel {
namespace {

std::atomic<TvlRandomSource*> g_source{nullptr};

}  // namespace

void TvlSystemRandomSource::Fill(uint8_t* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(buf + done, size - done, 0);
    if (n < 0) {
      // A call interrupted by a signal is retried. Short reads are resumed by the loop from the
      // offset reached so far.
      if (errno == EINTR) continue;
      throw Exception("TvlSystemRandomSource.Fill - the system random source failed");
    }
    done += static_cast<size_t>(n);
  }
}

TvlRandomSource& vlRandomSource() {
  // Allocated on first use and never deleted, so the returned reference does not dangle during
  // shutdown.
  static TvlSystemRandomSource& system_source = *new TvlSystemRandomSource;
  TvlRandomSource* s = g_source.load(std::memory_order_acquire);
  return s ? *s : system_source;
}

void vlSetRandomSource(TvlRandomSource* source) {
  g_source.store(source, std::memory_order_release);
}

}  // namespace vel
