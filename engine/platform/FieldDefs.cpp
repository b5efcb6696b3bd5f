/*
 * Splits a field list such as "a; b,,c" at each ';' or ',' into "a", "b" and "c".
 */
#include "engine/platform/FieldDefs.h"

namespace vel {

std::vector<std::string> SplitFieldNames(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using <= gives the piece after the last separator its own pass; every byte up to space,
  // control bytes included, is trimmed from both ends.
  while (start <= list.size()) {
    size_t end = list.find_first_of(";,", start);
    if (end == std::string::npos) end = list.size();
    size_t a = start, b = end;
    while (a < b && static_cast<unsigned char>(list[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(list[b - 1]) <= ' ') --b;
    if (b > a) out.push_back(list.substr(a, b - a));
    start = end + 1;
  }
  return out;
}

}  // namespace vel
