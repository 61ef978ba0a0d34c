/*
 * Keeps a bounded, run-merged record of bus accesses and turns it back into what the NAND chip
 * saw. Trace::add folds bursts and repeated equal reads into the newest entry; decode later walks
 * the entries in order, holding one open cycle that its neighbours can still join, and hands
 * finished cycles and register accesses to two callbacks. chip_cycles collects the cycles alone,
 * while write_trace prints both kinds in bus order. Both stages merge because entries and cycles
 * end at different places: polls that read busy and the poll that reads ready are two entries but
 * one wait.
 */
#include "sim/trace.h"

#include <cinttypes>

#include "sim/bch_engine.h"
#include "sim/emc.h"
#include "sim/gpio.h"

namespace sim {

namespace {

bool is_feed(const Access& a) {
  return a.dev == Dev::Bch && a.write && a.offset == BchEngine::kFeed;
}

// The runs Trace::add may merge although their values differ. Other writes stay entries of their
// own, since two equal command bytes are still two cycles.
bool is_burst(const Access& a) {
  return a.dev == Dev::Data || is_feed(a);
}

// Leaves out value and count, the two fields a merge changes. chip_off has to match, or cycles
// that reached the chip would be counted with ones that did not.
bool same_register(const Access& a, const Access& b) {
  return a.dev == b.dev && a.write == b.write && a.width == b.width && a.offset == b.offset &&
         a.chip_off == b.chip_off;
}

// Turns accesses into cycles, merging data bursts and polls; accesses that are not chip
// cycles go to `reg` as they are.
// With kRegisters false, register accesses are dropped and do not split a data burst: the
// chip's view of a page program is one data phase, whatever the engine did meanwhile.
template <bool kRegisters, typename OnCycle, typename OnRegister>
void decode(const std::vector<Access>& trace, OnCycle on_cycle, OnRegister on_register) {
  // `cur` has a meaning only while this is true: it is then the cycle still open for merging.
  bool pending = false;
  Cycle cur{CycleKind::Select};
  auto flush = [&] {
    if (pending) on_cycle(cur);
    pending = false;
  };
  auto emit = [&](Cycle c) {
    const bool mergeable = c.kind == CycleKind::DataRead || c.kind == CycleKind::DataWrite ||
                           c.kind == CycleKind::Wait || c.kind == CycleKind::Lost;
    // Widths must match so that count times width stays the number of bytes moved; lost cycles are
    // merely counted, so theirs may differ.
    if (pending && mergeable && cur.kind == c.kind &&
        (cur.width == c.width || c.kind == CycleKind::Lost)) {
      cur.count += c.count;
      // A wait adds up its busy polls: 500 polls that read busy, then one that reads ready, give
      // count 501 and value 500.
      cur.value = c.kind == CycleKind::Wait ? cur.value + c.value : c.value;
      return;
    }
    flush();
    cur = c;
    pending = true;
  };
  auto reg = [&](const Access& a) {
    if constexpr (kRegisters) {
      // The open cycle goes out first, or the register line would appear ahead of a cycle that
      // came before it.
      flush();
      on_register(a);
    }
  };
  for (const Access& a : trace) {
    // Tested before the device, so that a lost command or data cycle cannot pass for one the chip
    // took.
    if (a.chip_off) {
      emit({CycleKind::Lost, a.value, a.count, a.width});
      continue;
    }
    switch (a.dev) {
      case Dev::Emc: {
        const bool enable = a.offset == Emc::kChipEnable;
        const std::uint32_t bits = a.value & Emc::kChipEnableBits;
        if (a.write && enable && bits == Emc::kChipEnableBits) {
          emit({CycleKind::Select});
        } else if (a.write && enable && bits == 0) {
          emit({CycleKind::Deselect});
        } else if (a.write && a.offset == Emc::kPn) {
          emit({a.value == Emc::kPnOn ? CycleKind::PnOn : CycleKind::PnOff, a.value});
        } else if (!(enable && !a.write)) {
          // Reads of the chip enable are left out in both modes. A write that sets just some of
          // its bits is neither select nor deselect and comes here.
          reg(a);
        }
        break;
      }
      case Dev::Cmd:
        emit({CycleKind::Cmd, a.value, a.count});
        break;
      case Dev::Addr:
        emit({CycleKind::Addr, a.value, a.count});
        break;
      case Dev::Data:
        emit({a.write ? CycleKind::DataWrite : CycleKind::DataRead, a.value, a.count, a.width});
        break;
      case Dev::Gpio:
        if (!a.write && a.offset == Gpio::kPins) {
          // Polls merged into one entry read the same value, so either all of them are busy or
          // none is.
          const std::uint64_t busy = (a.value & Gpio::kReadyBit) == 0 ? a.count : 0;
          emit({CycleKind::Wait, static_cast<std::uint32_t>(busy), a.count});
          break;
        }
        reg(a);
        break;
      case Dev::Bch:
      case Dev::Aux:
        reg(a);
        break;
    }
  }
  // The last cycle has no successor to push it out.
  flush();
}

}  // namespace

const char* dev_name(Dev dev) {
  switch (dev) {
    case Dev::Bch:
      return "BCH";
    case Dev::Emc:
      return "EMC";
    case Dev::Gpio:
      return "GPIO";
    case Dev::Data:
      return "DATA";
    case Dev::Cmd:
      return "CMD";
    case Dev::Addr:
      return "ADDR";
    case Dev::Aux:
      return "AUX";
  }
  return "?";
}

// The merge is tried before the capacity test, so a full trace still extends its last entry until
// an access needs a new one. From then on dropped_ is above zero and later accesses are only
// counted.
void Trace::add(const Access& a) {
  // Once full, everything later is dropped: merging it into the last entry kept would move
  // it back in time.
  if (dropped_ > 0) {
    dropped_ += a.count;
    return;
  }
  if (!entries_.empty()) {
    Access& last = entries_.back();
    if (same_register(last, a) && (is_burst(a) || (!a.write && last.value == a.value))) {
      last.count += a.count;
      last.value = a.value;
      return;
    }
  }
  if (entries_.size() >= capacity) {
    dropped_ += a.count;
    return;
  }
  entries_.push_back(a);
}

bool Cycle::operator==(const Cycle& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case CycleKind::Wait:
    case CycleKind::Select:
    case CycleKind::Deselect:
    case CycleKind::PnOn:
    case CycleKind::PnOff:
      return true;
    case CycleKind::Cmd:
    case CycleKind::Addr:
      return value == o.value && count == o.count;
    case CycleKind::DataRead:
    case CycleKind::DataWrite:
    case CycleKind::Lost:
      // The data values are left out: two reads of 2048 bytes are equal whatever bytes they moved.
      return width == o.width && count == o.count;
  }
  return false;
}

std::vector<Cycle> chip_cycles(const std::vector<Access>& trace) {
  std::vector<Cycle> out;
  decode<false>(
      trace, [&](const Cycle& c) { out.push_back(c); }, [](const Access&) {});
  return out;
}

std::string describe(const Cycle& c) {
  char line[96];
  switch (c.kind) {
    case CycleKind::Select:
      return "CE on";
    case CycleKind::Deselect:
      return "CE off";
    case CycleKind::PnOn:
      return "PN on";
    case CycleKind::PnOff:
      return "PN off";
    case CycleKind::Cmd:
      std::snprintf(line, sizeof line, "CMD  0x%02x", c.value);
      break;
    case CycleKind::Addr:
      std::snprintf(line, sizeof line, "ADDR 0x%02x", c.value);
      break;
    case CycleKind::DataRead:
    case CycleKind::DataWrite: {
      const char* dir = c.kind == CycleKind::DataRead ? "in " : "out";
      // A single access shows its value, two digits to the byte; a run shows its size, so 1056
      // accesses of width 2 print as 2112 bytes (1056 x16).
      if (c.count == 1) {
        std::snprintf(line, sizeof line, "DATA %s 0x%0*x (x%d)", dir, c.width * 2, c.value,
                      c.width * 8);
      } else {
        std::snprintf(line, sizeof line, "DATA %s %" PRIu64 " bytes (%" PRIu64 " x%d)", dir,
                      c.count * c.width, c.count, c.width * 8);
      }
      break;
    }
    case CycleKind::Wait:
      std::snprintf(line, sizeof line, "WAIT %" PRIu64 " polls, %u busy", c.count, c.value);
      break;
    case CycleKind::Lost:
      std::snprintf(line, sizeof line, "LOST %" PRIu64 " cycles with the chip deselected", c.count);
      break;
  }
  return line;
}

void print_cycle(std::FILE* out, const Cycle& c) {
  std::fprintf(out, "%s\n", describe(c).c_str());
}

void write_trace(std::FILE* out, const Trace& trace) {
  decode<true>(
      trace.entries(), [&](const Cycle& c) { print_cycle(out, c); },
      [&](const Access& a) {
        if (is_feed(a)) {
          std::fprintf(out, "BCH  feed %" PRIu64 " bytes\n", a.count);
        } else if (a.write) {
          std::fprintf(out, "%-4s +0x%03x <- 0x%08x\n", dev_name(a.dev), a.offset, a.value);
        } else {
          std::fprintf(out, "%-4s +0x%03x -> 0x%08x%s\n", dev_name(a.dev), a.offset, a.value,
                       a.count > 1 ? " (repeated)" : "");
        }
      });
  // Counts accesses, not entries: a dropped burst of 2048 bytes adds 2048.
  if (trace.dropped() > 0) {
    std::fprintf(out, "... %" PRIu64 " more accesses not kept\n", trace.dropped());
  }
}

}  // namespace sim
