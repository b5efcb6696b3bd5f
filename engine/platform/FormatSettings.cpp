/*
 * Hands out the single settings object, created on first call and never destroyed.
 */
#include "engine/platform/FormatSettings.h"

#include "engine/platform/Immortal.h"

namespace vel {

TFormatSettings& FormatSettings() { return Immortal<TFormatSettings>(); }

}  // namespace vel
