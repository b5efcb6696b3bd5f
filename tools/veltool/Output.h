#pragma once

#include <string>
#include <string_view>

namespace veltool {

// Standard output (or another descriptor) written in large blocks, every
// write and the close checked: a full disk or a closed pipe is a failure
// ("disk full while writing standard output"), never a truncated file and
// exit status 0.
class Output {
 public:
  explicit Output(std::string name, int fd = 1) : name_(std::move(name)), fd_(fd) {}
  // A descriptor other than standard output is closed (Finish reports
  // what a close finds; this does not).
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view data);
  // Writes what is buffered; throws Failure.
  void Flush() { Drain(); }
  // Writes what is buffered and closes the descriptor (standard output
  // stays taken, by /dev/null); throws Failure.
  void Finish();

 private:
  void Drain();

  std::string name_;
  int fd_;
  std::string buffer_;
};

}  // namespace veltool
