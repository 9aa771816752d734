// The argument and environment arrays of an exec call, made before fork so that the child only
// calls async-signal-safe functions.
//
// ExecArgs copies the program path, its arguments and the "NAME=value" entries; argv() is
// {path, args..., nullptr} and envp() is {env..., nullptr}. The arrays point into the object's own
// copies and stay valid while it lives; it cannot be copied or moved. One thread.
#pragma once

#include <string>
#include <vector>

namespace zb::test {

class ExecArgs {
 public:
  ExecArgs(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> argStore_;
  std::vector<std::string> envStore_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace zb::test
