// The driver's operations on a simulated chip of any geometry, contents and faults, with the
// driver told any geometry, within the limits and outside them. Every buffer is exactly as
// large as the operation's contract asks, so a read or write beyond it is the driver's. After
// each operation: a reading operation programs and erases nothing, and where the pages it
// sends reach the chip as sent, no page is programmed twice without an erase and programs,
// marks and erases land only on the pages asked for (a run: as its own messages and result
// account for, with the driver's geometry the chip's).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/quiet.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/ecc/page.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/ident.h"
#include "nand/hw/raw.h"
#include "nand/run/run.h"
#include "sim/soc.h"
#include "sim/warnings.h"
#include "tools/capture.h"
#include "tools/touches.h"

namespace {

// Page buffers beyond this are not made: operations that need one are left out.
constexpr std::int64_t kMaxBuffer = std::int64_t{1} << 20;
constexpr std::int64_t kMaxRunBytes = std::int64_t{8} << 20;
constexpr int kMaxOperations = 8;

constexpr std::int32_t kInteresting[] = {
    INT32_MIN, -65536, -513,  -512,  -7,    -2,    -1,     0,      1,       2,        3,    4,
    7,         8,      15,    16,    24,    63,    64,     65,     127,     128,      224,  255,
    256,       257,    511,   512,   513,   1024,  2047,   2048,   2049,    4096,     8191, 8192,
    8193,      13312,  13567, 13568, 16384, 65536, 150015, 150016, 1 << 24, INT32_MAX};

enum class Op {
  ReadId,
  ReadRaw,
  ReadSpare,
  IsBad,
  MarkPage,
  MarkBlock,
  Erase,
  ProgramEcc,
  ReadEcc,
  ProgramBoot,
  ReadBoot,
  ReadPages,
  ProgramPages,
  EngineStep,
  Identify,
  kMaxValue = Identify
};

const char* name(Op op) {
  static constexpr const char* kNames[] = {"nand_read_id",       "nand_read_page_raw",
                                           "nand_read_spare",    "nand_is_bad_block",
                                           "nand_mark_page_bad", "nand_mark_block_bad",
                                           "nand_erase_block",   "nand_program_page_ecc",
                                           "nand_read_page_ecc", "program_nand_spl_page",
                                           "read_nand_spl_page", "nand_read_pages",
                                           "nand_program_pages", "bch steps",
                                           "nand_read_onfi"};
  return kNames[static_cast<int>(op)];
}

// A buffer of exactly n bytes (none for n <= 0) on the heap, where the sanitizer sees its ends.
struct Buffer {
  explicit Buffer(std::int64_t n, std::uint8_t fill = 0xA5)
      : size(static_cast<std::size_t>(std::max<std::int64_t>(n, 0))),
        bytes(std::make_unique<std::uint8_t[]>(size)) {
    std::memset(bytes.get(), fill, size);
  }
  std::uint8_t* data() { return bytes.get(); }
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> bytes;
};

struct Fuzz {
  FuzzedDataProvider& in;
  sim::Soc& soc;
  bool matched = false;  // the driver's geometry is the chip's
  // An operation was asked for more than the page holds (a spare read longer than the spare
  // area): the chip says so, as it should.
  bool past_page = false;
  bool stuck = false;
  bool slow = false;  // a page whose program outlasts the wait's bound

  std::int32_t value(std::int32_t usual) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
      case 1:
      case 2:
        return usual;
      case 3:
        return usual + in.ConsumeIntegralInRange<std::int32_t>(-3, 3);
      case 4:
      case 5:
        return in.PickValueInArray(kInteresting);
      default:
        return in.ConsumeIntegral<std::int32_t>();
    }
  }

  std::uint32_t pages() const { return soc.chip.geometry().pages(); }

  std::uint32_t page() {
    const std::uint32_t ppb = soc.chip.geometry().ppb;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:
        return in.ConsumeIntegralInRange<std::uint32_t>(0, 16);  // the boot area
      case 1:
        return in.ConsumeIntegralInRange<std::uint32_t>(0, 8) * ppb;  // a block's first page
      case 2:
        return in.ConsumeIntegral<std::uint32_t>();
      default:
        return in.ConsumeIntegralInRange<std::uint32_t>(0, pages() + 2 * ppb);
    }
  }

  std::int32_t block() {
    const std::int32_t blocks = static_cast<std::int32_t>(soc.chip.geometry().blocks);
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
        return in.PickValueInArray(kInteresting);
      default:
        return in.ConsumeIntegralInRange<std::int32_t>(0, blocks + 2);
    }
  }

  void fill(Buffer& b) {
    const std::uint8_t seed = in.ConsumeIntegral<std::uint8_t>();
    for (std::size_t i = 0; i < b.size; ++i) b.data()[i] = static_cast<std::uint8_t>(seed + i * 7);
  }

  // The chip takes a page number as the driver sends it: the same address cycles, and a page
  // that the row bytes carry and the chip has. Otherwise a page sent is another one on the
  // chip (the geometry the caller set up says so), and what lands where is the caller's doing.
  bool fits(std::uint64_t page) const {
    const NandGeometry& g = nand_geometry;
    if ((g.pagesize == 512) != soc.chip.geometry().small_page() || g.row < 1) return false;
    const std::uint64_t carried = std::uint64_t{1} << (8 * std::min(g.row, 4));
    return page < std::min<std::uint64_t>(carried, pages());
  }

  void set_up_chip();
  void set_geometry();
  void run_one();
  std::string geometry() const;
};

sim::ChipGeometry chip_geometry(FuzzedDataProvider& in) {
  sim::ChipGeometry g;
  g.pagesize = in.PickValueInArray({512u, 2048u, 4096u, 8192u});
  g.oobsize = in.PickValueInArray({16u, 64u, 128u, 224u});
  g.ppb = in.PickValueInArray({1u, 2u, 3u, 4u, 8u, 16u, 32u, 64u});
  g.bus = in.ConsumeBool() ? 16 : 8;
  g.row_cycles = in.ConsumeIntegralInRange(1, 3);
  const std::uint32_t max_pages = g.row_cycles == 1 ? 256 : 4096;
  g.blocks = in.ConsumeIntegralInRange<std::uint32_t>(std::max(1u, 8 / g.ppb),
                                                      std::max(1u, max_pages / g.ppb));
  return g;
}

void Fuzz::set_up_chip() {
  sim::NandChip& chip = soc.chip;
  const sim::ChipGeometry& g = chip.geometry();
  const int contents = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < contents; ++i) {
    std::vector<std::uint8_t> bytes(g.page_bytes());
    const std::uint8_t a = in.ConsumeIntegral<std::uint8_t>();
    const std::uint8_t step = in.ConsumeIntegral<std::uint8_t>();
    for (std::size_t k = 0; k < bytes.size(); ++k)
      bytes[k] = static_cast<std::uint8_t>(a + k * step);
    chip.put_page(in.ConsumeIntegralInRange<std::uint32_t>(0, g.pages() - 1), bytes);
  }
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    chip.set_factory_bad(in.ConsumeIntegralInRange<std::uint32_t>(0, g.blocks - 1));
  }
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    chip.fail_erase.insert(in.ConsumeIntegralInRange<std::uint32_t>(0, g.blocks - 1));
  }
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    chip.fail_program.insert(in.ConsumeIntegralInRange<std::uint32_t>(0, g.pages() - 1));
  }
  for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i) {
    chip.fail_spare_program.insert(in.ConsumeIntegralInRange<std::uint32_t>(0, g.pages() - 1));
  }
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    // Past the wait's bound once in a while (it costs the whole bound), a few polls otherwise.
    const std::uint64_t polls = in.ConsumeIntegralInRange(0, 63) == 0
                                    ? std::uint64_t{kReadyPollLimit} + 1
                                    : in.ConsumeIntegralInRange<std::uint64_t>(0, 5000);
    chip.slow_program[in.ConsumeIntegralInRange<std::uint32_t>(0, g.pages() - 1)] = polls;
    slow = polls > std::uint64_t{kReadyPollLimit};
  }
  for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i) {
    chip.flips.push_back({in.ConsumeIntegralInRange<std::uint32_t>(0, g.pages() - 1),
                          in.ConsumeIntegralInRange<std::uint32_t>(0, g.page_bytes()),
                          in.ConsumeIntegral<std::uint8_t>()});
  }
  if (in.ConsumeIntegralInRange(0, 3) == 0) {
    chip.random_flips = in.ConsumeIntegralInRange<std::uint32_t>(1, 12);
    chip.seed_flips(in.ConsumeIntegral<std::uint64_t>());
  }
  const int line = in.ConsumeIntegralInRange(0, 1023);
  if (line == 0) {
    // Every wait on a stuck line costs its whole bound: rare, and one operation.
    chip.busy.mode = sim::BusySchedule::Mode::Stuck;
    stuck = true;
  } else if (line < 64) {
    chip.busy.mode = sim::BusySchedule::Mode::Never;
  } else {
    // A chip that never turns busy costs every wait its first phase (1001 polls): now and then.
    chip.busy.ready_polls = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    chip.busy.busy_polls = in.ConsumeIntegralInRange<std::uint32_t>(line < 128 ? 0 : 1, 6);
  }
}

void Fuzz::set_geometry() {
  const sim::ChipGeometry& c = soc.chip.geometry();
  set_default_geometry();
  NandGeometry& g = nand_geometry;
  g.pagesize = static_cast<std::int32_t>(c.pagesize);
  g.oobsize = static_cast<std::int32_t>(c.oobsize);
  g.ppb = static_cast<std::int32_t>(c.ppb);
  g.row = c.row_cycles;
  g.bus = c.bus;
  const std::int32_t steps = g.pagesize / 512;
  g.eccpos = in.ConsumeIntegralInRange<std::int32_t>(2, std::max(2, g.oobsize - 7 * steps));
  // Mostly positions whose mark the bad-block test reads (the first page, the last, the
  // four-page form); now and then one it never reads, which the run program refuses.
  g.badblockpos = in.PickValueInArray({0, 0, 0, g.ppb - 1, g.ppb, 64, -1, 1, g.ppb / 2});
  matched = in.ConsumeBool();
  if (matched) return;
  g.pagesize = value(g.pagesize);
  g.ppb = value(g.ppb);
  g.oobsize = value(g.oobsize);
  g.row = value(g.row);
  g.bus = in.ConsumeBool() ? g.bus : value(g.bus);
  g.eccpos = value(g.eccpos);
  g.badblockpos = value(g.badblockpos);
  matched = g.pagesize == static_cast<std::int32_t>(c.pagesize) &&
            g.oobsize == static_cast<std::int32_t>(c.oobsize) &&
            g.ppb == static_cast<std::int32_t>(c.ppb) && g.row == c.row_cycles &&
            (g.bus == 8) == (c.bus == 8);
}

// The decode claims a field exactly when it gives its value, and claims no fourth byte's
// fields for an ID without one.
bool id_consistent(const IdInfo& id) {
  const auto claims = [&](std::uint32_t field, std::int64_t value) {
    return ((id.known & field) != 0) == (value != 0);
  };
  const bool fourth_byte = (id.known & kFieldPagesize) != 0 && id.decode != IdDecode::kSmallPage;
  return claims(kFieldPagesize, id.pagesize) && claims(kFieldOobsize, id.oobsize) &&
         claims(kFieldPpb, id.ppb) && claims(kFieldBus, id.bus) &&
         claims(kFieldBlocks, id.blocks) && !(fourth_byte && id.short_id);
}

// A page hook that skips the source pages whose index has its bit set in `skip` and stops
// before index `stop`: the run's own account (its result, its lines) must hold through either.
struct PageHook {
  const std::uint8_t* source;
  std::int64_t pagesize;
  std::uint64_t skip;
  std::uint32_t stop;
  bool stopped = false;
};

RunPageAction fuzzed_page(void* context, std::uint32_t, const std::uint8_t* data) {
  auto& h = *static_cast<PageHook*>(context);
  const std::int64_t index = h.pagesize > 0 ? (data - h.source) / h.pagesize : 0;
  if (index == h.stop) {
    h.stopped = true;
    return RunPageAction::kStop;
  }
  return index < 64 && (h.skip >> index & 1) != 0 ? RunPageAction::kSkip : RunPageAction::kProgram;
}

// The run's records say what its lines say: the retires in order, the stop, the timeout.
void check_records(const RunStats& before, const vc::RunReport& report, bool hook_stopped,
                   vc::Findings& f) {
  const RunStats& now = nand_run_stats;
  const std::uint32_t retired = now.retired - before.retired;
  bool same = retired == report.retired.size() && now.stopped == (before.stopped || hook_stopped);
  for (std::uint32_t i = 0; same && i < retired; ++i) {
    const std::uint32_t at = before.retired + i;
    same = at >= kMaxRetiredBlocks || now.retired_blocks[at] == report.retired[i];
  }
  const bool timed_out = now.timed_out && !before.timed_out;
  same = same && (!timed_out || report.gave_up);
  if (!same) f.outside_touch("the run's records disagree with its lines");
}

// Spare bytes an ECC page operation's contract asks for.
std::int64_t spare_bytes(std::int32_t parity_offset) {
  const std::int64_t steps = std::max(nand_geometry.pagesize / 512, 0);
  return std::max<std::int64_t>({nand_geometry.oobsize, parity_offset + 7 * steps, 0});
}

// Run buffers: count pages, and the whole boot area for a run that touches it.
std::int64_t run_bytes(std::uint32_t start, std::uint32_t count, bool program) {
  const std::int64_t pagesize = nand_geometry.pagesize;
  std::int64_t n = std::int64_t{count} * std::max<std::int64_t>(pagesize, 0);
  const bool boot = program ? start == 0 : pagesize > 0 && start < 2 * (kBootAreaBytes / pagesize);
  if (boot) n = std::max<std::int64_t>(n, kBootAreaBytes);
  return n;
}

void Fuzz::run_one() {
  // On a stuck line, operations of one wait (the bad-block test has two).
  const Op op = stuck ? in.PickValueInArray(
                            {Op::ReadId, Op::ReadSpare, Op::MarkPage, Op::Erase, Op::ProgramEcc})
                      : in.ConsumeEnum<Op>();
  if (std::getenv("DRIVER_FUZZ_SAY") != nullptr) {
    const std::string line =
        std::string("op ") + name(op) + (stuck ? " (stuck line)" : "") + geometry() + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
  }
  const std::int64_t pagesize = nand_geometry.pagesize;
  const bool page_buffer_ok = pagesize <= kMaxBuffer;
  const std::uint32_t chip_ppb = soc.chip.geometry().ppb;
  const std::uint32_t ppb = static_cast<std::uint32_t>(nand_geometry.ppb);
  soc.chip.work_log.clear();
  vc::Findings f;
  bool checked = false;  // the pages the operation reached all land as sent
  switch (op) {
    case Op::ReadId:
      (void)nand_read_id();
      vc::check_untouched(soc.chip.work_log, name(op), f);
      break;
    case Op::ReadRaw: {
      if (!page_buffer_ok) return;
      Buffer buf(pagesize);
      (void)nand_read_page_raw(buf.data(), page());
      vc::check_untouched(soc.chip.work_log, name(op), f);
      break;
    }
    case Op::ReadSpare: {
      const std::int32_t len = in.ConsumeIntegralInRange<std::int32_t>(-2, 600);
      past_page = past_page || len > nand_geometry.oobsize;
      Buffer buf(len);
      (void)nand_read_spare(buf.data(), len, page());
      vc::check_untouched(soc.chip.work_log, name(op), f);
      break;
    }
    case Op::IsBad: {
      const std::int32_t b = block();
      const int bad = nand_is_bad_block(b);
      vc::check_untouched(soc.chip.work_log, name(op), f);
      const MarkerReading& r = nand_marker_reading;
      if (r.block != b || r.bad != (bad != 0) || (r.full_mark && !r.bad) ||
          (r.zero_bits != 0 && !nand_tolerant_markers)) {
        f.outside_touch("the marker reading of block " + std::to_string(b) +
                        " does not match its verdict");
      }
      break;
    }
    case Op::MarkPage: {
      const std::uint32_t p = page();
      (void)nand_mark_page_bad(p);
      checked = fits(p);
      for (const auto& w : soc.chip.work_log) {
        if (w.erase || (checked && w.page != p)) {
          f.outside_touch("mark of page " + std::to_string(p) + " touched page " +
                          std::to_string(w.page));
        }
      }
      break;
    }
    case Op::MarkBlock: {
      const std::int32_t b = block();
      const bool lands =
          b >= 0 && ppb >= 1 && fits((std::uint64_t{static_cast<std::uint32_t>(b)} + 1) * ppb - 1);
      // Marks that do not land as sent may all reach one chip page (row bytes that carry
      // nothing make every page page 0): with the page that outlasts the wait's bound, each
      // of them would cost the whole bound.
      if (slow && !lands) return;
      (void)nand_mark_block_bad(b);
      checked = lands;
      if (checked) {
        vc::check_block_marks(static_cast<std::uint32_t>(b), ppb, matched, soc.chip.work_log, f);
      }
      break;
    }
    case Op::Erase: {
      const std::int32_t b = block();
      (void)nand_erase_block(b);
      const bool exact =
          b >= 0 && matched && fits(std::uint64_t{static_cast<std::uint32_t>(b)} * ppb);
      vc::check_erase_range(exact ? b : 0, exact ? std::int64_t{b} + 1 : INT64_MAX,
                            exact ? ppb : chip_ppb, soc.chip.work_log, f);
      break;
    }
    case Op::ProgramEcc:
    case Op::ReadEcc: {
      if (!page_buffer_ok) return;
      // Now and then a negative offset, which both refuse with the buffers untouched.
      const std::int32_t offset = in.ConsumeIntegralInRange(0, 15) == 0
                                      ? in.PickValueInArray({INT32_MIN, -513, -7, -1})
                                      : in.ConsumeIntegralInRange<std::int32_t>(0, 520);
      Buffer data(pagesize);
      fill(data);
      if (spare_bytes(offset) > kMaxBuffer) return;
      Buffer spare(spare_bytes(offset));
      fill(spare);
      const std::vector<std::uint8_t> data_before(data.data(), data.data() + data.size);
      const std::vector<std::uint8_t> spare_before(spare.data(), spare.data() + spare.size);
      const std::uint32_t p = page();
      if (offset < 0) {
        const int result = op == Op::ProgramEcc
                               ? nand_program_page_ecc(data.data(), spare.data(), p, offset)
                               : nand_read_page_ecc(data.data(), spare.data(), p, offset);
        vc::check_untouched(soc.chip.work_log, name(op), f);
        if (result != (op == Op::ProgramEcc ? 1 : 0) ||
            !std::equal(data_before.begin(), data_before.end(), data.data()) ||
            !std::equal(spare_before.begin(), spare_before.end(), spare.data())) {
          f.outside_touch("parity offset " + std::to_string(offset) + " not refused untouched");
        }
        break;
      }
      if (op == Op::ProgramEcc) {
        // Judged on the pages it touched: a failed program is a fuzzed fault, not a finding.
        (void)nand_program_page_ecc(data.data(), spare.data(), p, offset);
        checked = fits(p);
        for (const auto& w : soc.chip.work_log) {
          if (w.erase || (checked && w.page != p)) {
            f.outside_touch("program of page " + std::to_string(p) + " touched page " +
                            std::to_string(w.page));
          }
        }
      } else {
        (void)nand_read_page_ecc(data.data(), spare.data(), p, offset);
        vc::check_untouched(soc.chip.work_log, name(op), f);
      }
      break;
    }
    case Op::ProgramBoot:
    case Op::ReadBoot: {
      // Page sizes the boot format refuses get no buffer: they must not be touched.
      Buffer buf(pagesize <= 52 * 256 + 255 ? pagesize : 0);
      fill(buf);
      const std::uint32_t p = page();
      if (op == Op::ProgramBoot) {
        (void)program_nand_spl_page(buf.data(), p);
        checked = fits(std::uint64_t{p} + 1);
        for (const auto& w : soc.chip.work_log) {
          if (w.erase || (checked && w.page != p && w.page != p + 1)) {
            f.outside_touch("boot page program of " + std::to_string(p) + " touched page " +
                            std::to_string(w.page));
          }
        }
      } else {
        (void)read_nand_spl_page(buf.data(), p);
        vc::check_untouched(soc.chip.work_log, name(op), f);
      }
      break;
    }
    case Op::ReadPages:
    case Op::ProgramPages: {
      // A run passes over every block it finds bad, up to the last block the row bytes
      // address: right, and as slow as their number when it finds no good one (a geometry
      // whose spare areas the chip does not have, a tiny chip all of whose blocks look bad).
      // Longer ranges are left to chips of the driver's geometry with good blocks to find.
      const std::int32_t row_bytes = std::clamp(nand_geometry.row, 0, 4);
      const bool long_range = ppb >= 1 && (std::uint64_t{1} << (8 * row_bytes)) / ppb > 4096;
      if (long_range && !(matched && soc.chip.geometry().blocks >= 16)) return;
      const std::uint32_t start = in.ConsumeBool() ? 0 : page();
      const std::uint32_t count = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
      const std::int64_t bytes = run_bytes(start, count, op == Op::ProgramPages);
      if (bytes > kMaxRunBytes) return;
      Buffer buf(bytes);
      fill(buf);
      if (op == Op::ReadPages) {
        (void)nand_read_pages(buf.data(), start, count);
        vc::check_untouched(soc.chip.work_log, name(op), f);
        break;
      }
      // A page whose program outlasts the wait's bound costs the whole bound at each program
      // of it, and on a chip smaller than the driver's geometry each block the run retires
      // meets it again: sixteen retires, their marks and a second run made 17-19 s. With such
      // a page the run stops at its first timeout, as the tools run it; else either way.
      nand_run_stop_on_timeout = slow || in.ConsumeBool();
      PageHook page_hook{buf.data(), pagesize, 0, UINT32_MAX};
      RunHooks hooks;
      if (in.ConsumeBool()) {
        page_hook.skip = in.ConsumeIntegral<std::uint64_t>();
        page_hook.stop = in.ConsumeIntegralInRange<std::uint32_t>(0, 2 * count + 1);
        hooks = {.page = fuzzed_page, .context = &page_hook};
      }
      const RunStats before = nand_run_stats;
      std::uint32_t result = 0;
      const std::string out = vc::captured_stdout(
          [&] { result = nand_program_pages(buf.data(), start, count, hooks); });
      nand_run_stop_on_timeout = false;
      const vc::RunReport report = vc::read_report(out);
      check_records(before, report, page_hook.stopped, f);
      // A start inside the boot area after its first page, or a mark the bad-block test never
      // reads: refused, nothing touched, the result the start page.
      const bool inner_start = pagesize > 0 && start != 0 &&
                               start < 2 * static_cast<std::uint64_t>(kBootAreaBytes / pagesize);
      const bool unread_mark = nand_geometry.badblockpos >= 1 &&
                               nand_geometry.badblockpos <= std::int64_t{nand_geometry.ppb} - 2;
      if (inner_start || unread_mark) {
        vc::check_untouched(soc.chip.work_log, name(op), f);
        if (result != start) {
          f.outside_touch("a refused run returned " + std::to_string(result) + ", not its start");
        }
        if (!f.clean()) f.first += "\n  run from " + std::to_string(start) + "; it said:\n" + out;
        break;
      }
      // The pages it may reach: up to its result, and the whole of each block it retired.
      std::uint64_t end = std::uint64_t{result} + (report.gave_up ? 1 : 0);
      for (std::uint32_t b : report.retired) end = std::max(end, (std::uint64_t{b} + 1) * ppb);
      checked = matched && nand_geometry.pagesize > 0 && (end == 0 || fits(end - 1));
      if (checked) {
        vc::check_program_run(nand_geometry, start, count, result, report, soc.chip.work_log, f);
      }
      if (!f.clean()) {
        f.first += "\n  run from " + std::to_string(start) + " of " + std::to_string(count) +
                   " pages returned " + std::to_string(result) + "; it said:\n" +
                   out.substr(0, 3000);
      }
      break;
    }
    case Op::EngineStep: {
      const BchStep kind = in.ConsumeBool() ? BchStep::normal : BchStep::boot;
      std::array<std::uint8_t, 512> data{};
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
      std::array<std::uint8_t, 39> parity{};
      bch_encode_step(kind, data.data(), in.ConsumeBool(), parity.data());
      std::array<std::uint8_t, 512> read = data;
      const std::uint32_t strength = kind == BchStep::normal ? 4 : 24;
      const std::uint32_t flips = in.ConsumeIntegralInRange<std::uint32_t>(0, strength);
      std::set<std::uint32_t> bits;
      for (std::uint32_t i = 0; i < flips; ++i) {
        bits.insert(in.ConsumeIntegralInRange<std::uint32_t>(
            0, static_cast<std::uint32_t>(step_bytes(kind)) * 8 - 1));
      }
      for (std::uint32_t b : bits) read[b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
      const std::uint32_t status = bch_decode_step(kind, read.data(), parity.data(), true);
      bch_correct_step(kind, read.data(), status);
      if (std::memcmp(read.data(), data.data(), static_cast<std::size_t>(step_bytes(kind))) != 0) {
        vf::finding("driver_fuzz", std::to_string(bits.size()) +
                                       " bit errors within the code's strength not corrected" +
                                       geometry());
      }
      break;
    }
    case Op::Identify: {
      // The chip's own copies, one that does not check, none, or bytes of any kind (signed
      // or not): the probe and the choice built on it take anything a chip can answer.
      sim::NandChip& chip = soc.chip;
      chip.onfi = in.PickValueInArray(
          {sim::NandChip::Onfi::On, sim::NandChip::Onfi::Off, sim::NandChip::Onfi::Corrupt});
      if (in.ConsumeBool()) {
        std::vector<std::uint8_t> pages(kOnfiPageBytes * kOnfiCopies, 0xFF);
        std::array<std::uint8_t, kOnfiPageBytes> own = sim::parameter_page(chip.geometry(), 0);
        for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = own[i % own.size()];
        for (int i = in.ConsumeIntegralInRange(0, 24); i > 0; --i) {
          pages[in.ConsumeIntegralInRange<std::size_t>(0, pages.size() - 1)] =
              in.ConsumeIntegral<std::uint8_t>();
        }
        for (std::size_t c = 0; c < pages.size(); c += kOnfiPageBytes) {
          if (in.ConsumeBool()) sim::sign_parameter_page(&pages[c]);
        }
        chip.parameter_pages = pages;
      }
      OnfiInfo info;
      const int result = nand_read_onfi(info);
      std::uint8_t id[5];
      nand_read_id_bytes(id, kIdBytes);
      const IdInfo decoded = decode_id(id);
      const GeometryGiven given{nand_geometry, in.ConsumeIntegral<std::uint32_t>(),
                                in.ConsumeIntegral<std::uint32_t>()};
      const ChipGeometryChoice choice = choose_geometry(given, &info, nand_geometry);
      vc::check_untouched(soc.chip.work_log, name(op), f);
      if ((result == 0) != (info.status == OnfiStatus::kOk) ||
          (info.status == OnfiStatus::kOk && choice.pagesize != GeometrySource::kGiven &&
           choice.geometry.pagesize != static_cast<std::int32_t>(info.pagesize)) ||
          !id_consistent(decoded)) {
        vf::finding("driver_fuzz", "identification disagrees with itself" + geometry());
      }
      break;
    }
  }
  if (checked) vc::check_double_programs(soc.chip.work_log, chip_ppb, f);
  if (!f.clean()) vf::finding("driver_fuzz", std::string(name(op)) + ": " + f.first + geometry());
}

std::string Fuzz::geometry() const {
  const NandGeometry& g = nand_geometry;
  const sim::ChipGeometry& c = soc.chip.geometry();
  char text[256];
  std::snprintf(text, sizeof text,
                "\n  driver: pagesize %d ppb %d oobsize %d row %d bus %d eccpos %d badblockpos %d"
                "\n  chip: pagesize %u oobsize %u ppb %u blocks %u bus %d row cycles %d",
                g.pagesize, g.ppb, g.oobsize, g.row, g.bus, g.eccpos, g.badblockpos, c.pagesize,
                c.oobsize, c.ppb, c.blocks, c.bus, c.row_cycles);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vf::silence_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  nand_run_stats = {};
  nand_ecc_stats = {};
  nand_wait_stats = {};
  sim::Soc soc(chip_geometry(in));
  soc.trace.enabled = false;
  soc.chip.log_work = true;
  Fuzz fuzz{in, soc};
  fuzz.set_up_chip();
  fuzz.set_geometry();
  if (nand_open() != 0) vf::finding("driver_fuzz", "nand_open failed on the simulated SoC");
  // Each wait on a stuck line, or on the page that outlasts the bound, costs the whole bound:
  // the page outlasts it once an input, then programs as any other.
  const int operations = fuzz.stuck  ? 1
                         : fuzz.slow ? in.ConsumeIntegralInRange(1, 2)
                                     : in.ConsumeIntegralInRange(1, kMaxOperations);
  // The marker rule of the board tools, or the strict one of the erase command.
  nand_tolerant_markers = in.ConsumeBool();
  for (int i = 0; i < operations && in.remaining_bytes() > 0; ++i) {
    fuzz.run_one();
    if (fuzz.slow && nand_wait_stats.timeouts != 0) soc.chip.slow_program.clear();
  }
  nand_tolerant_markers = false;
  for (const std::string& w : sim::warnings_of(soc, false)) vf::finding("driver_fuzz", w);
  // Told the chip's own geometry, on a line without fault and a chip that never outlasted a
  // wait, the driver breaks no rule of the chip's; the page order and NOP judge the operations
  // this fuzzer picks, not the driver.
  if (fuzz.matched && !fuzz.past_page && nand_wait_stats.timeouts == 0 &&
      soc.chip.busy.mode == sim::BusySchedule::Mode::Normal) {
    for (const std::string& w : soc.chip.warnings) {
      if (!sim::ProgramRules::is_program_rule(w)) {
        vf::finding("driver_fuzz", "chip: " + w + fuzz.geometry());
      }
    }
  }
  return 0;
}
