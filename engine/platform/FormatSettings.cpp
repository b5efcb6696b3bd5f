#include "engine/platform/FormatSettings.h"

namespace vel {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace vel
