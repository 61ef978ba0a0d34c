// Runs the built vandrel-sim as a child process, as a user's shell would, for what only a
// process shows: exit, locks held across processes, limits, other users.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vt {

struct ChildSetup {
  std::string cwd;                // where it runs
  uid_t uid = 0;                  // when not 0 (and the test runs as root): runs as this user
  unsigned long address_kib = 0;  // when not 0: its address space limit (ulimit -v)
  std::string stdin_path = "/dev/null";
};

struct ChildResult {
  int status = -1;  // the exit status; 128 + N when signal N ended it
  std::string out;
  std::string err;
};

// A child started and not yet waited for; its output is collected by finish().
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Child start_sim(const std::vector<std::string>& args, const ChildSetup& setup);
ChildResult finish(Child& child);
inline ChildResult run_sim(const std::vector<std::string>& args, const ChildSetup& setup) {
  Child c = start_sim(args, setup);
  return finish(c);
}

// Every name in a folder, hidden ones too ("ls -a" less "." and "..").
std::vector<std::string> names_in(const std::string& dir);

}  // namespace vt
