#pragma once

#include <string>
#include <string_view>

namespace veltool {

// Standard output written in large blocks, every write and the close
// checked: a full disk or a closed pipe is a failure ("disk full while
// writing standard output"), never a truncated file and exit status 0.
class Output {
 public:
  explicit Output(std::string name) : name_(std::move(name)) {}
  ~Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view data);
  // Writes what is buffered and closes standard output; throws Failure.
  void Finish();

 private:
  void Drain();

  std::string name_;
  std::string buffer_;
};

}  // namespace veltool
