#pragma once
// What the side-by-side benchmarks share: running one engine's work in a
// child process of its own (its memory and files are its own), the median
// of interleaved runs, and comma lists on the command line.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace vel::bench {

// Runs work(result) in a forked child and hands the result back through a
// pipe; exits the benchmark when the child fails (`what` names it).
template <class TResult, class TWork>
TResult RunInChild(const std::string& what, TWork&& work) {
  static_assert(std::is_trivially_copyable_v<TResult>);
  int fds[2];
  if (::pipe(fds) != 0) std::exit(4);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    TResult r{};
    work(r);
    if (::write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(5);
    ::_exit(0);
  }
  ::close(fds[1]);
  TResult r{};
  const bool got = ::read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", what.c_str());
    std::exit(6);
  }
  return r;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    if (comma == std::string::npos) comma = s.size();
    out.push_back(s.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

}  // namespace vel::bench
