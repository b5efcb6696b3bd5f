/*
 * Reads a password from the controlling terminal with echo off. AskPassword opens /dev/tty and
 * prompts, then saves the terminal settings into globals shared with RestoreAndReraise. It
 * installs that handler for five signals and reads bytes up to a line end. Afterwards it restores
 * the settings and the previous handlers. g_quiet tells the handler whether there is a terminal
 * state to put back.
 */
#include "tools/veltool/Password.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltool {

namespace {

// The terminal as it was before echo was turned off; the signal handler
// puts it back before the signal takes its usual course.
int g_tty = -1;
termios g_saved{};
// Read inside the signal handler; it is set only after g_tty and g_saved hold the terminal state.
volatile sig_atomic_t g_quiet = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP};

// Puts the terminal back and writes the newline that Enter would have echoed. It then restores the
// default action and raises the signal again, so the process ends or stops as it would have.
void RestoreAndReraise(int sig) {
  if (g_quiet) {
    tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    const char nl = '\n';
    (void)!write(g_tty, &nl, 1);
  }
  g_quiet = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero or fails other than with EINTR ends the prompt silently.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool AskPassword(const std::string& what, std::string& password) {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Without a controlling terminal, returns false and leaves the password untouched.
  if (tty < 0) return false;
  WriteAll(tty, "Password for " + what + ": ");
  termios old{};
  // When /dev/tty is not a terminal, no handlers are installed and the line is read with echo left
  // as it is.
  const bool is_tty = tcgetattr(tty, &old) == 0;
  struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];
  if (is_tty) {
    g_tty = tty;
    g_saved = old;
    struct sigaction sa {};
    sa.sa_handler = RestoreAndReraise;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
      sigaction(kSignals[i], &sa, &previous[i]);
    }
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor moves on after Enter while the typed
    // characters stay hidden.
    quiet.c_lflag |= ECHONL;
    g_quiet = 1;
    // TCSAFLUSH also discards input typed before the prompt appeared.
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool ok = false;
  for (;;) {
    char c;
    const ssize_t n = read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error ends the line without ok.
    if (n <= 0) break;
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    line += c;
  }
  if (is_tty) {
    tcsetattr(tty, TCSAFLUSH, &old);
    g_quiet = 0;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
      sigaction(kSignals[i], &previous[i], nullptr);
    }
    g_tty = -1;
  }
  close(tty);
  // Input that ends without a line end still counts when it has characters; a bare Enter returns
  // true with an empty password.
  if (!ok && line.empty()) return false;
  password = line;
  return true;
}

}  // namespace veltool
