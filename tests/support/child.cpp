/*
 * Starts a program with chosen descriptors, limits, folder and user, and keeps the test's ends of
 * its pipes. The constructor forks and waits until the child has exec'd or given up, so a later
 * signal meets the new program and not the fork's copy of the test. The wait calls then gather
 * output or poll /proc for signal state, and finish() collects the rest and reaps. They share two
 * marks: a descriptor of -1 is closed, and a negative status_ means the child is not reaped yet.
 */
#include "tests/support/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#ifndef VANDREL_SIM_BINARY
#error "VANDREL_SIM_BINARY: the path of the built vandrel-sim"
#endif

namespace vt {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A field of /proc/PID/status as a mask ("SigCgt:\t0000000000004a02"); 0 when not there.
unsigned long long status_mask(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    // The colon keeps a longer field name with the same start from matching; stoull itself skips
    // the tab before the digits.
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()), nullptr, 16);
  }
  return 0;
}

// Signal 1 is bit 0, so SIGTERM (15) is 0x4000, and a mask of 0x4a02 holds signals 2, 10, 12 and
// 15.
unsigned long long bit(int sig) {
  return 1ull << (sig - 1);
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
int decoded(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Child::Child(const Launch& launch) {
  int ends[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // [fd][0]: the child's, [fd][1]: ours
  for (int fd = 0; fd < 3; ++fd) {
    Descriptor d = launch.fds[fd];
    if (!d.path.empty() && d.path[0] != '/') d.path = launch.dir + "/" + d.path;
    if (d.kind == Descriptor::pipe) {
      int p[2];
      // Close-on-exec keeps the test's ends out of the new program: holding the write end of its
      // own standard input, it would never read an end of file.
      if (pipe2(p, O_CLOEXEC) != 0) return;
      if (launch.small_pipes) (void)fcntl(p[0], F_SETPIPE_SZ, 4096);
      ends[fd][0] = fd == 0 ? p[0] : p[1];
      ends[fd][1] = fd == 0 ? p[1] : p[0];
    } else if (d.kind == Descriptor::device) {
      ends[fd][0] = open(d.path.c_str(), (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    } else if (d.kind == Descriptor::file) {
      ends[fd][0] = open(d.path.c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  std::vector<std::string> args{launch.program.empty() ? VANDREL_SIM_BINARY : launch.program};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Closed on the exec: an end without a byte says the child is vandrel-sim by now.
  int exec_seen[2];
  if (pipe2(exec_seen, O_CLOEXEC) != 0) return;
  // Only root can change user, so otherwise uid has no effect. The groups go before the user id,
  // since setuid gives up the right to change them.
  const bool switch_user = launch.uid != 0 && geteuid() == 0;
  pid_ = fork();
  if (pid_ == 0) {
    // Out of the way first: where the test's own 0-2 are closed, an end may sit on one of them.
    for (auto& end : ends) {
      // From 10 up, no end can be overwritten by a dup2 below. It also makes each dup2 a real
      // copy, which drops close-on-exec; onto itself it would keep the flag and the exec would
      // close it.
      if (end[0] >= 0) end[0] = fcntl(end[0], F_DUPFD_CLOEXEC, 10);
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (launch.fds[fd].kind == Descriptor::closed) {
        close(fd);
      } else if (ends[fd][0] < 0 || dup2(ends[fd][0], fd) != fd) {
        _exit(127);
      }
    }
    const rlimit fsize{launch.file_size, launch.file_size};
    const rlimit as{launch.address_space, launch.address_space};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0 || setrlimit(RLIMIT_AS, &as) != 0 ||
        chdir(launch.dir.c_str()) != 0) {
      _exit(127);
    }
    // Last: the new user may not open what the test set up for it.
    if (switch_user &&
        (setgroups(0, nullptr) != 0 || setgid(launch.uid) != 0 || setuid(launch.uid) != 0)) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    (void)!write(exec_seen[1], "x", 1);
    _exit(127);
  }
  // With this copy open, the read below would not end after a successful exec. A failed start also
  // ends the read, and shows later as status 127.
  close(exec_seen[1]);
  char c;
  while (read(exec_seen[0], &c, 1) < 0 && errno == EINTR) {
  }
  close(exec_seen[0]);
  // The child's ends must go here too, or out_ and err_ would not reach their end when the child
  // exits.
  for (int fd = 0; fd < 3; ++fd) close_fd(ends[fd][0]);
  in_ = ends[0][1];
  out_ = ends[1][1];
  err_ = ends[2][1];
}

Child::~Child() {
  if (running()) {
    kill(pid_, SIGKILL);
    finish();
  }
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

bool Child::read_until(int& fd, std::string& into, const std::string& text) {
  // Searches what has been gathered before reading, so text from an earlier call counts at once,
  // and text split over two reads ("rea", "dy") is still found.
  while (into.find(text) == std::string::npos) {
    char buf[4096];
    const ssize_t n = fd < 0 ? 0 : read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_fd(fd);
      return false;
    }
    into.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool Child::wait_for_err(const std::string& text) {
  return read_until(err_, err, text);
}

bool Child::wait_for_out(const std::string& text) {
  return read_until(out_, out, text);
}

bool Child::running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int status = 0;
  // 0 means still running. Otherwise this call has reaped the child, so the status is kept here
  // for finish(), which cannot wait for it again.
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  status_ = decoded(status);
  return false;
}

bool Child::wait_caught(int sig) {
  while ((status_mask(pid_, "SigCgt") & bit(sig)) == 0) {
    if (!running()) return false;
    sched_yield();
  }
  return true;
}

// Looks at both the thread's own pending mask and the process's shared one, where a signal from
// kill() is queued.
bool Child::wait_taken(int sig) {
  // Taken, the signal may let the child end at once (its run was not held on a full pipe at
  // that moment): that is still taken, and its status says how it ended.
  while (((status_mask(pid_, "SigPnd") | status_mask(pid_, "ShdPnd")) & bit(sig)) != 0) {
    if (!running()) return true;
    sched_yield();
  }
  return true;
}

void Child::send(int sig) {
  kill(pid_, sig);
}

void Child::close_err() {
  close_fd(err_);
}

// Standard input closes first, so a child reading to its end can finish. Both outputs are drained
// before the wait, because a child blocked on a full pipe would not exit. A second call returns
// the stored status.
int Child::finish() {
  close_fd(in_);
  while (out_ >= 0 || err_ >= 0) {
    // poll skips negative descriptors, and after EINTR revents is still 0, so the loop just goes
    // round again.
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      if (fd < 0 || p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(fd);
      }
    }
  }
  if (status_ < 0 && pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = decoded(status);
  }
  return status_;
}

Finished run_child(const Launch& launch) {
  Child child(launch);
  const int status = child.finish();
  return {status, child.out, child.err};
}

std::vector<std::string> list_folder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order. A folder that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vt
