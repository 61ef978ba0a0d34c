#include "front/signals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace front {

namespace {

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};

// Outputs open at once in one run: an operation's FILE, a trace, a map, the link of a commit.
constexpr int kTemporaries = 8;

struct Temporary {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
Temporary temporaries[kTemporaries];

volatile sig_atomic_t first_signal = 0;
volatile sig_atomic_t end_on_first = 0;
int depth = 0;
struct sigaction saved_stops[sizeof kStops / sizeof kStops[0]];
struct sigaction saved_ignored[sizeof kIgnored / sizeof kIgnored[0]];

void on_stop(int sig) {
  if (first_signal == 0 && end_on_first == 0) {
    first_signal = sig;
    return;
  }
  for (Temporary& t : temporaries) {
    if (t.used != 0) unlink(t.path);
  }
  _exit(128 + sig);
}

}  // namespace

void signals_begin(FirstSignal first) {
  if (depth++ > 0) return;
  first_signal = 0;
  end_on_first = first == FirstSignal::end ? 1 : 0;
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  for (int sig : kStops) sigaddset(&stop.sa_mask, sig);
  // No SA_RESTART: a read waiting on a terminal or a pipe returns, so the tool can stop.
  stop.sa_flags = 0;
  for (std::size_t i = 0; i < sizeof kStops / sizeof kStops[0]; ++i) {
    sigaction(kStops[i], &stop, &saved_stops[i]);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < sizeof kIgnored / sizeof kIgnored[0]; ++i) {
    sigaction(kIgnored[i], &ignore, &saved_ignored[i]);
  }
}

void signals_end() {
  if (depth == 0 || --depth > 0) return;
  for (std::size_t i = 0; i < sizeof kStops / sizeof kStops[0]; ++i) {
    sigaction(kStops[i], &saved_stops[i], nullptr);
  }
  for (std::size_t i = 0; i < sizeof kIgnored / sizeof kIgnored[0]; ++i) {
    sigaction(kIgnored[i], &saved_ignored[i], nullptr);
  }
}

int interrupted_by() {
  return first_signal;
}

bool temporary_add(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n >= PATH_MAX) return false;
  for (Temporary& t : temporaries) {
    if (t.used != 0) continue;
    std::memcpy(t.path, path, n + 1);
    // The path is whole before the handler may read it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t.used = 1;
    return true;
  }
  return false;
}

void temporary_remove(const char* path) {
  for (Temporary& t : temporaries) {
    if (t.used != 0 && std::strcmp(t.path, path) == 0) t.used = 0;
  }
}

}  // namespace front
