// Usage: teardown_probe DIR N — fills through the engine linked in and
// returns from main without stopping it.
#include <cstdlib>

#include "tests/dataset/teardown/Probe.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return vel::test::FillAndLeaveOpen(argv[1], std::atoi(argv[2]));
}
