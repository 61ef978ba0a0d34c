// Runs vandrel-sim as a user would, in a child process, and reports what it cost: its exit
// status and its peak resident memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace vb {

struct ChildRun {
  int status = -1;        // exit status, -1 when it did not exit normally
  long peak_rss_kib = 0;  // ru_maxrss of vandrel-sim alone
};

// vandrel-sim with `args`, its standard output discarded, through peak_rss.
inline ChildRun run_sim(const std::vector<std::string>& args) {
  std::vector<std::string> all{VANDREL_PEAK_RSS_PATH, VANDREL_SIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ChildRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  close(out[1]);
  char text[64] = {};
  std::size_t got = 0;
  ssize_t n = 0;
  while (spawned && got < sizeof text - 1 &&
         (n = read(out[0], text + got, sizeof text - 1 - got)) > 0) {
    got += static_cast<std::size_t>(n);
  }
  close(out[0]);
  int wstatus = 0;
  if (spawned && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
      WEXITSTATUS(wstatus) == 0 &&
      std::sscanf(text, "%d %ld", &run.status, &run.peak_rss_kib) != 2) {
    run.status = -1;
  }
  return run;
}

}  // namespace vb
