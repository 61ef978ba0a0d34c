/*
 * Forks and execs the simulator with its standard output and error on two pipes, then gathers what
 * it printed and how it ended. start_sim returns the pid and both read ends in a Child while the
 * process still runs, so a test can act in between. finish drains the pipes to their end, reaps
 * the process and clears the Child.
 */
#include "tests/support/spawn_sim.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vt {

Child start_sim(const std::vector<std::string>& args, const ChildSetup& setup) {
  // Everything the child needs is made before the fork: after it, only calls that are safe
  // in a child of a process with threads.
  std::vector<std::string> text{VANDREL_SIM_BINARY};
  text.insert(text.end(), args.begin(), args.end());
  // These pointers lead into the strings of `text`, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const bool switch_user = setup.uid != 0 && geteuid() == 0;
  const rlimit limit{setup.address_kib * 1024, setup.address_kib * 1024};
  int out[2], err[2];
  Child c;
  // Close-on-exec keeps these ends out of any program exec'd later; a stray write end would hold
  // off the end of file that finish waits for. The dup2 copies on 0, 1 and 2 do not inherit the
  // flag.
  if (pipe2(out, O_CLOEXEC) != 0) return c;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return c;
  }
  c.pid = fork();
  if (c.pid == 0) {
    const int in = open(setup.stdin_path.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    if (setup.address_kib != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    // The user id goes last: once root is given up, setgroups and setgid would be refused.
    if (switch_user &&
        (setgroups(0, nullptr) != 0 || setgid(setup.uid) != 0 || setuid(setup.uid) != 0)) {
      _exit(126);
    }
    // Returns only on failure. As in a shell, 127 means the program did not start; 126 above means
    // its setup failed.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, reading would never reach end of file.
  close(out[1]);
  close(err[1]);
  c.out = out[0];
  c.err = err[0];
  return c;
}

ChildResult finish(Child& c) {
  ChildResult r;
  if (c.pid < 0) return r;
  // Both streams at once, so that neither pipe fills while the other is read.
  pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a hang-up may come without POLLIN. Poll ignores the -1 of
      // a closed stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open_streams;
    }
  }
  int wstatus = 0;
  if (waitpid(c.pid, &wstatus, 0) == c.pid) {
    // A child killed by signal 9 gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  // A second finish on the same Child then returns at once with status -1.
  c = Child{};
  return r;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vt
