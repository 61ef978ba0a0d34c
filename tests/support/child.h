// Runs the built vandrel-sim as a child process, with its descriptors, limits, folder and user
// set as a shell would set them, and controls it by signals at points the test chooses.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vt {

// What one of the child's descriptors 0, 1, 2 is.
struct Descriptor {
  enum Kind { pipe, closed, device, file } kind = pipe;
  std::string path;  // device: opened write-only (read-only for 0); file: opened read-write
};

struct Launch {
  std::string program;            // empty: the vandrel-sim of the build
  std::vector<std::string> args;  // after the program's name
  std::string dir;                // the working folder
  Descriptor fds[3];
  rlim_t file_size = RLIM_INFINITY;      // RLIMIT_FSIZE
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS
  uid_t uid = 0;  // when not 0 and the test runs as root: runs as this user, and group
  // The pipes hold one page: a run that prints as it goes is soon held until they are read.
  bool small_pipes = false;
};

class Child {
 public:
  explicit Child(const Launch& launch);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard error (a pipe) until it holds `text`; false when it ends first.
  bool wait_for_err(const std::string& text);
  // Reads standard output (a pipe) until it holds `text`; false when it ends first.
  bool wait_for_out(const std::string& text);
  // Waits until the child catches `sig` (its handlers are in place): false when it ends first.
  bool wait_caught(int sig);
  // Waits until `sig`, sent, is no longer pending (the child has taken it, and may have
  // ended since).
  bool wait_taken(int sig);
  void send(int sig);
  // Closes the test's end of standard error's pipe: the child's next write there meets EPIPE.
  void close_err();
  // Closes standard input's pipe, drains standard output and error, and waits. The exit
  // status, or 128 + the signal that ended it.
  int finish();

  std::string out, err;  // what came on the pipes so far

 private:
  bool read_until(int& fd, std::string& into, const std::string& text);
  bool running();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
};

// Runs to the end: the status, standard output and error in the child's `out` and `err`.
struct Finished {
  int status;
  std::string out, err;
};
Finished run_child(const Launch& launch);

// The names in a folder, "." and ".." left out, hidden ones included, sorted.
std::vector<std::string> list_folder(const std::string& dir);

}  // namespace vt
