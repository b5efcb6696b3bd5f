#include "tools/veltool/Options.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace veltool {

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        o.bad = true;
        return {};
      }
      return argv[++i];
    };
    if (a == "--password") {
      o.password = value();
      o.has_password = true;
      if (o.password == "-") std::getline(std::cin, o.password);
    } else if (a == "--mode") {
      o.mode = value();
    } else if (a == "--part-size") {
      o.part_size = std::atoll(value().c_str());
    } else if (a == "--field") {
      o.fields.push_back(value());
    } else if (a == "--index") {
      o.indexes.push_back(value());
    } else if (a == "--unique") {
      o.unique = true;
    } else if (a == "--primary") {
      o.primary = true;
    } else if (a == "--descending") {
      o.descending = true;
    } else if (a == "--case-insensitive") {
      o.case_insensitive = true;
    } else if (a == "--encrypted") {
      o.encrypted = true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "veltool: unknown option %s\n", a.c_str());
      o.bad = true;
    } else {
      o.args.push_back(a);
    }
  }
  return o;
}

}  // namespace veltool
