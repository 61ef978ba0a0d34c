// vandrel-campaign: seeded fault campaigns on the simulated chip, N runs of each fault kind,
// spread over worker processes (the driver's state is process-wide), and a table of what the
// runs did. The same seed gives the same table, whatever the number of workers.
//
//   vandrel-campaign [--runs N] [--first I] [--seed S] [--jobs J] [--kinds K1,K2,...]
//
// Exit status 1 when an invariant breaks: a page touched outside a request, a page
// programmed twice, a hang, a false report, or data lost under a fault the driver must ride
// out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/campaign_options.h"
#include "tools/campaign_run.h"

namespace {

using vc::FaultKind;
using vc::Options;
using vc::RunOutcome;

// A run that takes longer than this is a hang: the slowest kind, a stuck line, needs seconds.
constexpr unsigned kRunSeconds = 120;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::uint64_t run_seed(std::uint64_t seed, FaultKind kind, std::uint32_t index) {
  return mix(mix(seed) ^ mix(static_cast<std::uint64_t>(kind) << 32 | index));
}

// The worker's pipe and the run under way, for the hang report from the alarm.
int report_fd = -1;
RunOutcome hung{};

void on_alarm(int) {
  hung.hang = true;
  std::snprintf(hung.first, sizeof hung.first, "no return within %u s", kRunSeconds);
  (void)!write(report_fd, &hung, sizeof hung);
  _exit(3);
}

bool write_all(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = write(fd, c, n);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

[[noreturn]] void worker(FaultKind kind, const Options& o, int job, int jobs, int fd) {
  report_fd = fd;
  std::signal(SIGALRM, on_alarm);
  for (std::uint32_t i = o.first + static_cast<std::uint32_t>(job); i < o.first + o.runs;
       i += static_cast<std::uint32_t>(jobs)) {
    hung = RunOutcome{};
    hung.index = i;
    alarm(kRunSeconds);
    const RunOutcome r = vc::campaign_run(kind, run_seed(o.seed, kind, i), i);
    alarm(0);
    if (!write_all(fd, &r, sizeof r)) _exit(2);
  }
  _exit(0);
}

struct Totals {
  std::uint64_t runs = 0, pages = 0, blocks = 0, faults = 0, completed = 0, intact = 0, silent = 0,
                uncorrectable = 0, retired = 0, outside = 0, doubles = 0, false_reports = 0,
                misjudged = 0, hangs = 0, rules_broken = 0;
  std::string first;
  void add(const RunOutcome& r) {
    ++runs;
    pages += r.pages;
    blocks += r.blocks;
    faults += r.faults;
    completed += r.completed;
    intact += r.intact;
    silent += r.silent;
    uncorrectable += r.uncorrectable;
    retired += r.retired;
    outside += r.outside;
    doubles += r.doubles;
    false_reports += r.false_reports;
    misjudged += r.misjudged;
    hangs += r.hang;
    rules_broken += r.rules_broken;
    if (first.empty() && r.first[0] != '\0')
      first = "run " + std::to_string(r.index) + ": " + r.first;
  }
};

Totals campaign(FaultKind kind, const Options& o) {
  std::vector<int> fds;
  std::vector<pid_t> pids;
  const int jobs =
      static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(o.jobs), o.runs));
  for (int j = 0; j < jobs; ++j) {
    int p[2];
    if (pipe(p) != 0) std::exit(2);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      worker(kind, o, j, jobs, p[1]);
    }
    close(p[1]);
    fds.push_back(p[0]);
    pids.push_back(pid);
  }
  Totals t;
  for (int fd : fds) {
    RunOutcome r;
    for (;;) {
      std::size_t got = 0;
      while (got < sizeof r) {
        const ssize_t n = read(fd, reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got < sizeof r) break;
      t.add(r);
    }
    close(fd);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  return t;
}

// Kinds under which every run program must place all its pages: all but failing programs and
// erases (a run may have to give up, and says so) and a chip that never becomes ready.
bool must_complete(FaultKind k) {
  return k != FaultKind::program_fail && k != FaultKind::erase_fail && k != FaultKind::stuck_busy &&
         k != FaultKind::never_busy;
}

// Kinds under which a completed run must read back whole: all but flips beyond the code's
// strength, whose losses the table counts. Random flips reach the markers too, which the runs
// judge as the board tools do: one flipped bit costs no block.
bool must_be_intact(FaultKind k) {
  return k != FaultKind::flips_beyond;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!vc::parse_campaign_options(argc, argv, o, error)) {
    std::fprintf(stderr, "vandrel-campaign: %s\n", error.c_str());
    return 2;
  }
  std::printf("fault campaign: %u runs a kind, seed %llu\n\n", o.runs,
              static_cast<unsigned long long>(o.seed));
  std::printf(
      "| faults | runs | pages | blocks | faults injected | completed | intact | "
      "uncorrectable steps | silent losses | blocks retired | outside touched | "
      "double programs | hangs |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
  bool ok = true;
  std::vector<std::string> notes;
  for (FaultKind k : o.kinds) {
    const Totals t = campaign(k, o);
    std::printf(
        "| %s | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu "
        "|\n",
        vc::kind_name(k), static_cast<unsigned long long>(t.runs),
        static_cast<unsigned long long>(t.pages), static_cast<unsigned long long>(t.blocks),
        static_cast<unsigned long long>(t.faults), static_cast<unsigned long long>(t.completed),
        static_cast<unsigned long long>(t.intact), static_cast<unsigned long long>(t.uncorrectable),
        static_cast<unsigned long long>(t.silent), static_cast<unsigned long long>(t.retired),
        static_cast<unsigned long long>(t.outside), static_cast<unsigned long long>(t.doubles),
        static_cast<unsigned long long>(t.hangs));
    std::fflush(stdout);
    bool broken = t.runs != o.runs || t.outside != 0 || t.doubles != 0 || t.hangs != 0 ||
                  t.false_reports != 0 || (must_complete(k) && t.completed != t.runs) ||
                  (must_be_intact(k) && t.intact != t.completed);
    // The driver is told the chip's own geometry: a rule the chip says it broke is a finding,
    // but under a line at fault, where the driver cannot know the chip's state (counted apart).
    const bool line_fault = k == FaultKind::never_busy || k == FaultKind::stuck_busy;
    if (t.rules_broken != 0 && line_fault) {
      notes.push_back(std::string(vc::kind_name(k)) +
                      ": rules of the chip broken under the line fault (counted apart): " +
                      std::to_string(t.rules_broken));
    } else if (t.rules_broken != 0) {
      broken = true;
      notes.push_back(std::string(vc::kind_name(k)) +
                      ": rules of the chip broken: " + std::to_string(t.rules_broken));
    }
    if (t.misjudged != 0) {
      notes.push_back(std::string(vc::kind_name(k)) +
                      ": good blocks a run program passed over as bad (a flipped marker bit): " +
                      std::to_string(t.misjudged));
    }
    if (broken) {
      ok = false;
      notes.push_back("FAILED " + std::string(vc::kind_name(k)) + ": " +
                      std::to_string(t.false_reports) + " false reports, " +
                      std::to_string(o.runs - t.runs) + " runs missing; " + t.first);
    }
  }
  std::printf("\n");
  for (FaultKind k : o.kinds) std::printf("- %s: %s\n", vc::kind_name(k), vc::kind_description(k));
  for (const std::string& n : notes) std::printf("%s\n", n.c_str());
  return ok ? 0 : 1;
}
