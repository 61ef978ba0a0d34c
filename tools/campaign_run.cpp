#include "tools/campaign_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cmd/vandrel_main.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/run/run.h"
#include "sim/soc.h"
#include "tools/capture.h"
#include "tools/touches.h"

namespace vc {

namespace {

struct Layout {
  std::uint32_t pagesize, oobsize, ppb;
  int bus;
  std::int32_t eccpos, badblockpos;
};

// The default geometry, an 8-bit chip whose blocks are marked on four pages, larger pages,
// and small pages with their own command forms.
constexpr Layout kLayouts[] = {
    {2048, 128, 64, 16, 24, 0},
    {2048, 64, 64, 8, 24, 64},
    {4096, 128, 64, 16, 40, 0},
    {512, 16, 32, 8, 8, 0},
};
constexpr std::uint32_t kChipBlocks = 256;
constexpr std::uint32_t kNormalT = 4, kBootT = 24;

struct Kind {
  const char* name;
  const char* description;
};

constexpr Kind kKinds[] = {
    {"none", "no fault"},
    {"flips <= t", "0 to t bit flips in every step of every page read (data and parity)"},
    {"flips > t", "t+1 to t+3 bit flips in one step of 1-3 pages"},
    {"random flips", "1-4 bit flips at random in every page read, markers included"},
    {"program fails", "1-3 pages of the run fail to program"},
    {"erase fails", "1-3 blocks fail to erase; half the runs also a retired block"},
    {"factory bad", "1-3 blocks of the run marked bad (and failing to erase)"},
    {"never busy",
     "the ready line stuck at ready while the chip works: the runs check the status byte's "
     "ready bit as the board tools do; the erase command, which trusts the line, is not judged"},
    {"stuck busy", "the ready line stays busy"},
};

// With VANDREL_CAMPAIGN_SAY set, a run's messages go to standard error too (less the boot
// area's per-step lines): for a person looking into one run.
void say(const char* step, const std::string& out) {
  if (std::getenv("VANDREL_CAMPAIGN_SAY") == nullptr) return;
  std::fprintf(stderr, "== %s\n", step);
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind("tmpbuf", 0) != 0 && line.rfind("=>>>>", 0) != 0 && !line.empty()) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    at = end + 1;
  }
}

class Run {
 public:
  Run(FaultKind kind, std::uint64_t seed, std::uint32_t index) : kind_(kind), rng_(seed) {
    out_.index = index;
  }
  RunOutcome go();

 private:
  std::uint32_t below(std::uint32_t n) {
    return n == 0 ? 0 : static_cast<std::uint32_t>(rng_() % n);
  }
  void set_geometry() const;
  void plan();
  void old_image();
  void inject();
  void flips_in_step(std::uint32_t page, std::uint32_t step, std::uint32_t n);
  void erase_step();
  void program_step();
  void read_step();
  void finish_step(const Findings& f);
  bool normal_landing(std::uint32_t& page);
  // Blocks a bad or unerasable block may be: not the boot area's (the boot loader has no
  // other place), nor the block a run begins in mid-way, which it takes as given untested.
  bool faultable(std::uint32_t block) const {
    return block >= 2 && !(start_ % l_.ppb != 0 && block == start_ / l_.ppb);
  }

  FaultKind kind_;
  std::mt19937_64 rng_;
  RunOutcome out_;
  Layout l_{};
  std::unique_ptr<sim::Soc> soc_;
  std::uint32_t start_ = 0, count_ = 0, boot_pages_ = 0;
  std::uint32_t erase_first_ = 0, erase_blocks_ = 0;
  std::vector<std::uint32_t> landing_;  // data pages a healthy chip receives, in order
  std::set<std::uint32_t> known_bad_;   // blocks marked bad before the run program
  std::set<std::uint32_t> late_erase_fail_;
  std::vector<std::uint8_t> source_;
  bool completed_ = false;
  WorkLog work_;  // the whole run's, for double programs across its steps
};

void Run::set_geometry() const {
  set_default_geometry();
  nand_geometry.pagesize = static_cast<std::int32_t>(l_.pagesize);
  nand_geometry.oobsize = static_cast<std::int32_t>(l_.oobsize);
  nand_geometry.ppb = static_cast<std::int32_t>(l_.ppb);
  nand_geometry.bus = l_.bus;
  nand_geometry.row = 3;
  nand_geometry.eccpos = l_.eccpos;
  nand_geometry.badblockpos = l_.badblockpos;
}

void Run::plan() {
  const std::uint32_t ppb = l_.ppb;
  boot_pages_ = kBootAreaBytes / l_.pagesize;
  const bool stuck = kind_ == FaultKind::stuck_busy;
  count_ = 1 + below(stuck ? 4 : 3 * ppb);
  if (below(4) == 0) {
    start_ = 0;
  } else {
    start_ = (2 + below(24)) * ppb + (below(3) == 0 ? below(ppb) : 0);
  }
  std::uint32_t normal = count_;
  std::uint32_t first = start_;
  if (start_ == 0) {
    for (std::uint32_t i = 0; i < std::min(count_, boot_pages_); ++i) landing_.push_back(2 * i);
    normal = count_ > boot_pages_ ? count_ - boot_pages_ : 0;
    first = 2 * ppb;
  }
  for (std::uint32_t i = 0; i < normal; ++i) landing_.push_back(first + i);
  out_.pages = count_;
  // The blocks the run will use, and room for the blocks that faults take out of it.
  const std::uint32_t last_block = (first + std::max(normal, 1u) - 1) / ppb;
  erase_first_ = start_ / ppb;
  erase_blocks_ = last_block - erase_first_ + 1 + (stuck ? 1 : 4);
  out_.blocks = erase_blocks_;
}

// What an earlier image left: data in two pages of every block the erase will take and of the
// block before it. The spare areas stay erased, so no block looks bad.
void Run::old_image() {
  const sim::ChipGeometry& g = soc_->chip.geometry();
  const std::uint32_t from = erase_first_ > 0 ? erase_first_ - 1 : 0;
  for (std::uint32_t b = from; b < erase_first_ + erase_blocks_; ++b) {
    for (std::uint32_t p : {b * g.ppb, b * g.ppb + below(g.ppb)}) {
      std::vector<std::uint8_t> bytes(g.page_bytes(), 0xFF);
      for (std::uint32_t i = 0; i < g.pagesize; ++i) bytes[i] = static_cast<std::uint8_t>(rng_());
      soc_->chip.put_page(p, bytes);
    }
  }
}

// n distinct flips in one step of a landing page, in its data and (normal pages) its parity.
void Run::flips_in_step(std::uint32_t page, std::uint32_t step, std::uint32_t n) {
  const bool boot = start_ == 0 && page < 2 * boot_pages_;
  std::vector<std::uint32_t> bytes;  // offsets in the page as stored
  const std::uint32_t step_bytes = boot ? 256 : 512;
  for (std::uint32_t i = 0; i < step_bytes; ++i) bytes.push_back(step * step_bytes + i);
  if (!boot) {
    const std::uint32_t parity = l_.pagesize + static_cast<std::uint32_t>(l_.eccpos) + 7 * step;
    for (std::uint32_t i = 0; i < 7; ++i) bytes.push_back(parity + i);
  }
  // The code's 52 parity bits leave the low four bits of the seventh parity byte unused: a
  // flip there is no error of the step.
  const std::uint32_t unused_from = (step_bytes + 6) * 8;
  std::set<std::uint32_t> bits;
  while (bits.size() < n) {
    const std::uint32_t b = below(static_cast<std::uint32_t>(bytes.size()) * 8);
    if (boot || b < unused_from || b % 8 >= 4) bits.insert(b);
  }
  for (std::uint32_t b : bits) {
    soc_->chip.flips.push_back({page, bytes[b / 8], static_cast<std::uint8_t>(b % 8)});
  }
  out_.faults += n;
}

bool Run::normal_landing(std::uint32_t& page) {
  std::vector<std::uint32_t> normal;
  for (std::uint32_t p : landing_) {
    if (!(start_ == 0 && p < 2 * boot_pages_)) normal.push_back(p);
  }
  if (normal.empty()) return false;
  page = normal[below(static_cast<std::uint32_t>(normal.size()))];
  return true;
}

void Run::inject() {
  sim::NandChip& chip = soc_->chip;
  const std::uint32_t ppb = l_.ppb;
  switch (kind_) {
    case FaultKind::none:
    case FaultKind::count_:
      break;
    case FaultKind::flips_within:
      for (std::uint32_t p : landing_) {
        const bool boot = start_ == 0 && p < 2 * boot_pages_;
        const std::uint32_t steps = l_.pagesize / (boot ? 256 : 512);
        for (std::uint32_t s = 0; s < steps; ++s)
          flips_in_step(p, s, below((boot ? kBootT : kNormalT) + 1));
      }
      break;
    case FaultKind::flips_beyond:
      for (std::uint32_t i = 1 + below(3); i > 0; --i) {
        const std::uint32_t p = landing_[below(static_cast<std::uint32_t>(landing_.size()))];
        const bool boot = start_ == 0 && p < 2 * boot_pages_;
        const std::uint32_t steps = l_.pagesize / (boot ? 256 : 512);
        flips_in_step(p, below(steps), (boot ? kBootT : kNormalT) + 1 + below(3));
      }
      break;
    case FaultKind::random_flips:
      chip.random_flips = 1 + below(4);
      chip.seed_flips(rng_());
      out_.faults += chip.random_flips;
      break;
    case FaultKind::program_fail:
      for (std::uint32_t i = 1 + below(3); i > 0; --i) {
        std::uint32_t p = 0;
        if (normal_landing(p) && chip.fail_program.insert(p).second) ++out_.faults;
      }
      break;
    case FaultKind::erase_fail:
      for (std::uint32_t i = 1 + below(3); i > 0; --i) {
        const std::uint32_t b = erase_first_ + below(erase_blocks_);
        if (faultable(b) && chip.fail_erase.insert(b).second) ++out_.faults;
      }
      if (below(2) == 0) {
        // A block that erases now, fails a program in the run, and will not erase when retired.
        std::uint32_t p = 0;
        if (normal_landing(p) && chip.fail_erase.count(p / ppb) == 0) {
          chip.fail_program.insert(p);
          late_erase_fail_.insert(p / ppb);
          out_.faults += 2;
        }
      }
      break;
    case FaultKind::factory_bad:
      for (std::uint32_t i = 1 + below(3); i > 0; --i) {
        std::uint32_t p = 0;
        if (!normal_landing(p) || !faultable(p / ppb)) continue;
        if (chip.fail_erase.insert(p / ppb).second) {
          chip.set_factory_bad(p / ppb);
          known_bad_.insert(p / ppb);
          ++out_.faults;
        }
      }
      break;
    case FaultKind::never_busy:
      chip.busy.mode = sim::BusySchedule::Mode::Never;
      ++out_.faults;
      break;
    case FaultKind::stuck_busy:
      chip.busy.mode = sim::BusySchedule::Mode::Stuck;
      ++out_.faults;
      break;
  }
}

void Run::finish_step(const Findings& f) {
  // The steps are runs of their own, seconds apart: the chip has finished its work by the next
  // (behind a line stuck at ready too).
  for (std::uint64_t i = 0; i < (1u << 24) && !soc_->chip.ready(); ++i)
    (void)soc_->chip.poll_ready();
  out_.outside += f.outside;
  if (!f.first.empty() && out_.first[0] == '\0') {
    std::snprintf(out_.first, sizeof out_.first, "%s", f.first.c_str());
  }
  work_.insert(work_.end(), soc_->chip.work_log.begin(), soc_->chip.work_log.end());
  soc_->chip.work_log.clear();
}

void Run::erase_step() {
  std::vector<std::string> args = {"vandrel",
                                   std::to_string(erase_first_),
                                   std::to_string(erase_blocks_),
                                   std::to_string(l_.pagesize),
                                   std::to_string(l_.ppb),
                                   "3"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = -1;
  const std::string said =
      captured_stdout([&] { status = vandrel_main(static_cast<int>(args.size()), argv.data()); });
  say("erase", said);
  if (status != 0) ++out_.false_reports;
  Findings f;
  check_erase_range(erase_first_, std::int64_t{erase_first_} + erase_blocks_, l_.ppb,
                    soc_->chip.work_log, f);
  // Every block whose erase failed is reported, and only those.
  std::set<std::uint32_t> failed;
  for (const sim::NandChip::Work& w : soc_->chip.work_log) {
    if (w.erase && w.failed) failed.insert(w.page / l_.ppb);
  }
  const std::vector<std::uint32_t> reported = erase_failures(said);
  const std::set<std::uint32_t> reported_set(reported.begin(), reported.end());
  const bool stuck = kind_ == FaultKind::stuck_busy;
  // Behind a line stuck at ready the chip ignores an erase sent while it still erases the
  // last block, and the status the command reads is that block's: it cannot know.
  const bool line_lies = kind_ == FaultKind::never_busy;
  if (!line_lies && (reported_set.size() != reported.size() || (!stuck && reported_set != failed) ||
                     (stuck && reported_set.size() != erase_blocks_))) {
    ++out_.false_reports;
  }
  finish_step(f);

  // The command left the driver with its own geometry: the whole one again, and the bus.
  set_geometry();
  (void)captured_stdout([] { (void)nand_open(); });
  // As the message says: each block that would not erase is marked bad before use, but the
  // boot area's, which has no other place, and the block the run begins in mid-way, which
  // the run takes as given untested.
  for (std::uint32_t b : reported) {
    if (!faultable(b)) continue;
    (void)captured_stdout([&] { (void)nand_mark_block_bad(static_cast<std::int32_t>(b)); });
    Findings m;
    check_block_marks(b, l_.ppb, true, soc_->chip.work_log, m);
    finish_step(m);
    known_bad_.insert(b);
  }
}

void Run::program_step() {
  for (std::uint32_t b : late_erase_fail_) soc_->chip.fail_erase.insert(b);
  const std::size_t bytes =
      std::max<std::size_t>(std::size_t{count_} * l_.pagesize, start_ == 0 ? kBootAreaBytes : 0);
  source_.resize(bytes);
  for (auto& b : source_) b = static_cast<std::uint8_t>(rng_());
  std::uint32_t result = 0;
  // As the board tools run it: a line stuck busy stops the run and marks nothing, and one bit
  // that flips as a marker is read costs no block.
  nand_run_stop_on_timeout = true;
  nand_tolerant_markers = true;
  nand_check_ready_bit = true;
  const std::string said =
      captured_stdout([&] { result = nand_program_pages(source_.data(), start_, count_); });
  nand_run_stop_on_timeout = false;
  nand_tolerant_markers = false;
  nand_check_ready_bit = false;
  say("program", said + "result: " + std::to_string(result) + "\n");
  const RunReport report = read_report(said);
  Findings f;
  check_program_run(nand_geometry, start_, count_, result, report, soc_->chip.work_log, f);
  const std::uint32_t ppb = l_.ppb;
  // Blocks reported bad are the ones that are, and no data goes into a bad block (but the one
  // a run starts in the middle of, which it does not test).
  std::set<std::uint32_t> bad_now = known_bad_;
  for (std::uint32_t b : report.retired) bad_now.insert(b);
  for (std::uint32_t b : report.bad) {
    // A flip in a marker byte as it is read makes a good block look bad: counted apart.
    if (bad_now.count(b) == 0)
      ++(kind_ == FaultKind::random_flips ? out_.misjudged : out_.false_reports);
  }
  for (const sim::NandChip::Work& w : soc_->chip.work_log) {
    const std::uint32_t block = w.page / ppb;
    const bool own_start = start_ % ppb != 0 && block == start_ / ppb;
    const bool boot_area = start_ == 0 && w.page < 2 * boot_pages_;
    if (!w.erase && w.data && known_bad_.count(block) != 0 && !own_start && !boot_area) {
      f.outside_touch("data programmed into bad block " + std::to_string(block));
    }
  }
  out_.retired = static_cast<std::uint32_t>(report.retired.size());
  completed_ = !report.gave_up && !report.beyond && report.boot_failures == 0;
  out_.completed = completed_;
  finish_step(f);
}

void Run::read_step() {
  std::vector<std::uint8_t> back(source_.size(), 0xEE);
  nand_tolerant_markers = true;
  const std::string said =
      captured_stdout([&] { (void)nand_read_pages(back.data(), start_, count_); });
  nand_tolerant_markers = false;
  say("read", said);
  const RunReport report = read_report(said);
  Findings f;
  check_untouched(soc_->chip.work_log, "nand_read_pages", f);
  finish_step(f);
  out_.uncorrectable = report.uncorrectable;
  const std::size_t n = std::size_t{count_} * l_.pagesize;
  out_.intact = completed_ && std::memcmp(back.data(), source_.data(), n) == 0;
  out_.silent = completed_ && !out_.intact && report.uncorrectable == 0;
}

RunOutcome Run::go() {
  l_ = kLayouts[below(std::size(kLayouts))];
  soc_ = std::make_unique<sim::Soc>(sim::ChipGeometry{.pagesize = l_.pagesize,
                                                      .oobsize = l_.oobsize,
                                                      .ppb = l_.ppb,
                                                      .blocks = kChipBlocks,
                                                      .bus = l_.bus,
                                                      .row_cycles = 3});
  soc_->trace.enabled = false;
  soc_->chip.log_work = true;
  plan();
  old_image();
  inject();
  erase_step();
  program_step();
  read_step();
  if (std::getenv("VANDREL_CAMPAIGN_SAY") != nullptr) {
    std::string log;
    for (const sim::NandChip::Work& w : work_) {
      log += std::string(w.erase  ? "erase "
                         : w.data ? "program "
                                  : "mark ") +
             std::to_string(w.page) + (w.failed ? " (failed)\n" : "\n");
    }
    say("the chip's work", log);
    std::string rules;
    for (const std::string& w : soc_->chip.warnings) rules += w + "\n";
    say("the chip's rules broken", rules);
  }
  Findings f;
  check_double_programs(work_, l_.ppb, f);
  out_.doubles = f.doubles;
  if (!f.first.empty() && out_.first[0] == '\0') {
    std::snprintf(out_.first, sizeof out_.first, "%s", f.first.c_str());
  }
  out_.rules_broken = static_cast<std::uint32_t>(soc_->chip.warnings.size());
  if (out_.rules_broken != 0 && out_.first[0] == '\0') {
    std::snprintf(out_.first, sizeof out_.first, "chip: %s", soc_->chip.warnings[0].c_str());
  }
  soc_.reset();
  return out_;
}

}  // namespace

const char* kind_name(FaultKind k) {
  return kKinds[static_cast<int>(k)].name;
}

const char* kind_description(FaultKind k) {
  return kKinds[static_cast<int>(k)].description;
}

RunOutcome campaign_run(FaultKind kind, std::uint64_t seed, std::uint32_t index) {
  return Run(kind, seed, index).go();
}

}  // namespace vc
