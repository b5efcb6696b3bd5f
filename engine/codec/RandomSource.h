#pragma once

#include <cstddef>
#include <cstdint>

namespace vel {

// Source of unpredictable bytes for keys. The default reads the operating
// system's generator (getrandom); tests may install their own.
class TvlRandomSource {
 public:
  virtual ~TvlRandomSource() = default;
  // Fills buf completely or raises vel::Exception.
  virtual void Fill(uint8_t* buf, size_t size) = 0;
};

class TvlSystemRandomSource : public TvlRandomSource {
 public:
  void Fill(uint8_t* buf, size_t size) override;
};

TvlRandomSource& vlRandomSource();
// Installs a source (not owned); nullptr restores the operating system's.
void vlSetRandomSource(TvlRandomSource* source);

}  // namespace vel
