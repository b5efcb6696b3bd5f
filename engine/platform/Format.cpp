/*
 * Implements printf-like formatting over typed arguments. The scanner walks the template once and
 * copies plain text. For each complete specifier it takes the next argument, renders it with
 * NaturalText or snprintf, and pads the result with Pad. A specifier that is cut off or unknown is
 * copied as written and uses no argument.
 */
#include "engine/platform/Format.h"

#include <charconv>
#include <cstdio>

namespace vel {
namespace {

// Doubles get the shortest text that reads back the same, from to_chars; integers are written in
// decimal, and text is returned unchanged.
std::string NaturalText(const FormatArg& arg) {
  const auto& v = arg.Value();
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, res.ptr);
  }
  return std::get<std::string>(v);
}

// Left alignment wins over zero padding; zeros go after a leading sign, so "-42" at width 5
// becomes "-0042".
std::string Pad(std::string text, int width, bool left_align, bool zero_pad) {
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  size_t fill = static_cast<size_t>(width) - text.size();
  if (left_align) return text + std::string(fill, ' ');
  if (zero_pad) {
    size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return text.substr(0, sign) + std::string(fill, '0') + text.substr(sign);
  }
  return std::string(fill, ' ') + text;
}

}  // namespace

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  const FormatArg* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool left_align = false;
    bool zero_pad = false;
    while (i < format.size() && (format[i] == '-' || format[i] == '0')) {
      (format[i] == '-' ? left_align : zero_pad) = true;
      ++i;
    }
    int width = 0;
    // Width stops growing at 10000, so in "%123456d" the digit 6 is taken as the conversion and
    // all of "%123456" is copied as text.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && width < 10000) {
      width = width * 10 + (format[i] - '0');
      ++i;
    }
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9' && precision < 100) {
        precision = precision * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    char conversion = format[i++];
    if (conversion != 's' && conversion != 'd' && conversion != 'u' && conversion != 'x' &&
        conversion != 'f' && conversion != 'g') {
      out.append(format.substr(start, i - start));
      continue;
    }
    if (next == args.end()) continue;
    const FormatArg& arg = *next++;
    const auto& v = arg.Value();
    std::string text;
    if (conversion == 's') {
      text = NaturalText(arg);
      if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(precision);
    } else if (const auto* iv = std::get_if<int64_t>(&v);
               iv && (conversion == 'd' || conversion == 'u')) {
      text = std::to_string(*iv);
    } else if (iv && conversion == 'x') {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(*iv));
      text = buf;
    } else if (conversion == 'f' || conversion == 'g') {
      double d = iv ? static_cast<double>(*iv) : 0.0;
      if (const auto* dv = std::get_if<double>(&v)) d = *dv;
      if (!iv && !std::holds_alternative<double>(v)) {
        text = NaturalText(arg);
      } else {
        char buf[512];
        std::snprintf(buf, sizeof buf, conversion == 'f' ? "%.*f" : "%.*g",
                      precision < 0 ? 6 : precision, d);
        text = buf;
      }
    } else {
      // Reached for %d, %u or %x with a double or text argument; for example %d of 2.5 writes
      // "2.5".
      text = NaturalText(arg);
    }
    out += Pad(std::move(text), width, left_align, zero_pad);
  }
  return out;
}

}  // namespace vel
