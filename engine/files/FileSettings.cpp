#include "engine/files/FileSettings.h"

namespace vel {

TvlFileSettings& FileSettings() {
  static TvlFileSettings settings;
  return settings;
}

}  // namespace vel
