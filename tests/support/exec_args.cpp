/*
 * Copies the strings first, then builds exec's null-terminated pointer arrays over those copies.
 */
#include "tests/support/exec_args.h"

namespace zb::test {

ExecArgs::ExecArgs(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& env)
    : argStore_{path}, envStore_(env) {
  argStore_.insert(argStore_.end(), args.begin(), args.end());
  // Pointers are taken only once argStore_ is full, since growing it could move the strings.
  for (std::string& a : argStore_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : envStore_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

}  // namespace zb::test
