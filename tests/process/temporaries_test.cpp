// Signals and the temporaries of the file layer, in a forked child of the test: named
// temporaries (a file system without unnamed ones) removed by the signal that ends a run,
// and the dispositions a run takes given back after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/files.h"
#include "front/signals.h"
#include "tests/support/child.h"
#include "tests/support/scratch.h"

namespace {

// A child that opens a named temporary for `out` and writes to it, then says so on `told` and
// waits for a signal, saying again each time one has been taken. The signals are held off but
// in the wait, so none comes between the word and the wait.
pid_t writer(const std::string& out, front::FirstSignal first, int told) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  front::signals_begin(first);
  front::output_use_unnamed(false);
  char why[front::kWhySize];
  front::Output o;
  if (!front::output_open(out.c_str(), o, why, sizeof why) ||
      !front::output_write(o, "half", 4, why, sizeof why) || std::fflush(o.file) != 0) {
    _exit(100);
  }
  sigset_t stops, waiting;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &waiting);
  for (;;) {
    if (write(told, "w", 1) != 1) _exit(101);
    sigsuspend(&waiting);
  }
}

int reaped(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Temporaries, TheSignalThatEndsARunRemovesItsNamedTemporaries) {
  struct Row {
    front::FirstSignal first;
    std::vector<int> signals;  // the last ends the run
  };
  const Row rows[] = {
      {front::FirstSignal::record, {SIGINT, SIGTERM}},
      {front::FirstSignal::record, {SIGHUP, SIGINT}},
      {front::FirstSignal::end, {SIGTERM}},
      {front::FirstSignal::end, {SIGHUP}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(strsignal(r.signals.back()));
    vt::Scratch scratch;
    scratch.write("out", "old");
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const pid_t pid = writer(scratch.path("out"), r.first, told[1]);
    close(told[1]);  // a child that ended early is seen as the end of `told`
    char c;
    for (const int sig : r.signals) {
      // Written and waiting, the temporary beside the old file.
      ASSERT_EQ(read(told[0], &c, 1), 1);
      EXPECT_EQ(vt::list_folder(scratch.dir()).size(), 2u);
      kill(pid, sig);
    }
    EXPECT_EQ(reaped(pid), 128 + r.signals.back());
    EXPECT_EQ(vt::list_folder(scratch.dir()), std::vector<std::string>{"out"});
    EXPECT_EQ(scratch.read("out"), "old");
    close(told[0]);
  }
}

TEST(Temporaries, ARunGivesBackTheDispositionsItFound) {
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  const int all[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
  struct sigaction before[5];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sigaction(all[i], &mine, &before[i]), 0);
  front::signals_begin(front::FirstSignal::record);
  front::signals_begin(front::FirstSignal::end);  // nested: the outer one's way holds
  struct sigaction now {};
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << strsignal(sig);
  }
  raise(SIGINT);
  EXPECT_EQ(front::interrupted_by(), SIGINT);
  front::signals_end();
  front::signals_end();
  for (int i = 0; i < 5; ++i) {
    sigaction(all[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, mine.sa_handler) << strsignal(all[i]);
    sigaction(all[i], &before[i], nullptr);
  }
}

}  // namespace
