// Usage: teardown_loader LIB DIR N — loads the engine as a library, fills
// through it, unloads it and returns.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  using TFill = int (*)(const char*, int);
  auto fill = reinterpret_cast<TFill>(dlsym(lib, "vel_probe_fill"));
  if (fill == nullptr) return 4;
  int rc = fill(argv[2], std::atoi(argv[3]));
  if (dlclose(lib) != 0) return 5;
  return rc;
}
