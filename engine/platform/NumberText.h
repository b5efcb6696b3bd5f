#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// Shortest text that reads back to the same double, with the settings'
// decimal separator and an exponent written as in 1E20 or 1.5E-7; "NAN",
// "INF" and "-INF" for the values without digits.
std::string FloatToStr(double value);
// Reads the texts above (leading and trailing blanks allowed); raises
// EConvertError otherwise.
double StrToFloat(std::string_view text);
std::optional<double> TryStrToFloat(std::string_view text);

// Decimal integers with an optional sign and leading blanks, range-checked.
std::optional<int32_t> TryStrToInt(std::string_view text);
std::optional<int64_t> TryStrToInt64(std::string_view text);
int32_t StrToInt(std::string_view text);

}  // namespace vel
