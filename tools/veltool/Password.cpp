#include "tools/veltool/Password.h"

#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace veltool {

bool AskPassword(const std::string& what, std::string& password) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return false;
  std::fprintf(tty, "Password for %s: ", what.c_str());
  std::fflush(tty);
  termios old{};
  const bool is_tty = tcgetattr(fileno(tty), &old) == 0;
  if (is_tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char buf[256];
  const bool ok = std::fgets(buf, sizeof buf, tty) != nullptr;
  if (is_tty) tcsetattr(fileno(tty), TCSAFLUSH, &old);
  std::fprintf(tty, "\n");
  std::fclose(tty);
  if (!ok) return false;
  password = buf;
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  return true;
}

}  // namespace veltool
