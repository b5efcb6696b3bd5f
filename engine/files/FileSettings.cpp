/*
 * Every caller shares the one settings object Immortal yields.
 */
#include "engine/files/FileSettings.h"

#include "engine/platform/Immortal.h"

namespace vel {

TvlFileSettings& FileSettings() { return Immortal<TvlFileSettings>(); }

}  // namespace vel
