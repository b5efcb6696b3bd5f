#pragma once

#include <string>

namespace vel {

// The text forms of numbers, dates and times. They never come from the
// process locale: the defaults below hold in every process, and tests may
// change them (and must restore them) to check that conversions follow.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
};

// The process-wide settings. Read by every conversion; written only by start-up
// code and tests, while no other thread converts.
TFormatSettings& FormatSettings();

}  // namespace vel
