// A raw NAND chip: a state machine over command, address and data latches, with real flash
// behaviour (erased is 0xFF, a program can only clear bits, an erase restores a block) and
// faults as settings. It knows nothing of SoC addresses.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/number_set.h"
#include "sim/rules.h"
#include "sim/storage.h"

namespace sim {

struct ChipGeometry {
  std::uint32_t pagesize = 2048;  // main bytes a page
  std::uint32_t oobsize = 128;    // spare bytes a page
  std::uint32_t ppb = 64;
  std::uint32_t blocks = 1024;
  int bus = 16;        // 8 or 16 data lines
  int row_cycles = 3;  // row-address bytes the chip takes
  std::uint32_t pages() const { return ppb * blocks; }
  std::uint32_t page_bytes() const { return pagesize + oobsize; }
  bool small_page() const { return pagesize <= 512; }
};

// The ready/busy line after a command starts work, counted in polls of the line: ready for
// `ready_polls` polls, then busy for `busy_polls`, then ready. On a timed chip the normal line
// is busy instead from the end of the command's last cycle for the work's time (tR, tPROG,
// tBERS, tRST) in simulated time, and the two counts are not used. Never: the line is stuck
// at ready while the chip works as ever (an untimed chip for its work's time in 40 ns polls), so
// only the status byte shows the work; Stuck: the line and the chip stay busy; Instant: the work is
// done at its last cycle and the line never goes busy (a quick chip for runs a test holds on the
// driver's lines, one a wait).
struct BusySchedule {
  enum class Mode { Normal, Never, Stuck, Instant };
  Mode mode = Mode::Normal;
  std::uint32_t ready_polls = 0;
  std::uint32_t busy_polls = 2;
};

// What a parameter page states beside the geometry, as a common 3.3 V SLC chip's does: the
// asynchronous timing modes it supports, the maxima of its busy times and the minimum of tCCS,
// the programs a page takes between erases and the ECC bits it needs per 512 bytes. The reset
// time is not on the page; the timing model holds the chip busy for all four times.
struct ChipParameters {
  std::uint16_t timing_modes = 0x0001;  // bit N: mode N
  std::uint16_t tprog_us = 700;
  std::uint16_t tbers_us = 5000;
  std::uint16_t tr_us = 25;
  std::uint16_t tccs_ns = 500;
  std::uint8_t programs_per_page = 4;
  std::uint8_t ecc_bits = 4;
  std::uint32_t trst_us = 5;
  // Optional commands on the page: bit 0 page cache program (0x80 ... 0x15), bit 1 read cache
  // (0x31, 0x3F); the chip takes them only when it states them.
  std::uint16_t optional_commands = 0;
  // The cache register's busy times after 0x15 and after 0x31 or 0x3F, once the array has
  // taken the page before (not on the page, as tRST).
  std::uint32_t tcbsy_us = 3;
  std::uint32_t trcbsy_us = 3;
};
inline constexpr std::uint16_t kCacheProgram = 1u << 0;
inline constexpr std::uint16_t kReadCache = 1u << 1;

// Identification a chip of this geometry gives. The ID: maker 0x5A; the device byte of the
// 3.3 V large-page table when the chip's size and width are in it (of the small-page table for
// a chip of 512 + 16 bytes a page, 32 pages a block), else 0x00; the fourth byte
// by the common convention (page 1024 << 0..3, 8 or 16 spare bytes per 512, 64 KiB << 0..3
// blocks, bit 6 a 16-bit bus), the spare bytes given the nearest code below (or the smallest):
// 2048+128 reads as 16 spare bytes per 512, 64 a page, as such chips' IDs do, their parameter
// page telling the rest; bytes 3 and 5 0x00. Page or block sizes the fourth byte has no code
// for (512-byte pages, 2 MiB blocks) give the two-byte ID that repeats, as small-page chips
// do. The default chip: 5a c1 00 55 00.
std::array<std::uint8_t, 5> id_for(const ChipGeometry& geometry);
// One copy of the parameter page for the geometry and parameters, one LUN, `jedec_id` as the
// maker's code, its CRC correct.
std::array<std::uint8_t, 256> parameter_page(const ChipGeometry& geometry, std::uint8_t jedec_id,
                                             const ChipParameters& params = {});
// The parameter page's CRC-16 (polynomial 0x8005, initial value 0x4F4E, no reflection).
std::uint16_t parameter_page_crc(const std::uint8_t* bytes, std::size_t len);
// Recomputes a copy's CRC into its bytes 254-255 after a test changed it.
void sign_parameter_page(std::uint8_t* copy);

struct Clock;

struct BitFlip {
  std::uint32_t page;
  std::uint32_t byte;  // offset in the page as stored: main area, then spare area
  std::uint8_t bit;
  // 0: on every read of the page; n: on its next n reads only, as a flip of one read is.
  std::uint32_t reads = 0;
};

class NandChip {
 public:
  explicit NandChip(ChipGeometry geometry, std::unique_ptr<Storage> storage = nullptr);

  // Bus side, as the controller delivers the cycles.
  void command(std::uint8_t c);
  void address(std::uint8_t a);
  // One data cycle of `width` bytes (1 or 2). On a 16-bit chip an 8-bit load returns the low
  // byte; on an 8-bit chip a 16-bit access moves one byte on the low lines.
  std::uint16_t read_data(int width) {
    // Inside a page read with the whole cycle in the page register: straight from it.
    if (pos_ < read_end_) {
      ++cycles_;
      const std::uint8_t* at = &reg_[pos_];
      if (geo_.bus == 16) {
        pos_ += 2;
        return width == 1 ? at[0] : static_cast<std::uint16_t>(at[0] | (at[1] << 8));
      }
      pos_ += 1;
      return width == 1 ? at[0] : static_cast<std::uint16_t>(at[0] | 0xFF00);
    }
    return read_data_slow(width);
  }
  void write_data(int width, std::uint16_t value) {
    // Inside a program's data phase with room for the whole cycle: straight into the register.
    // The phase's first cycle takes the full way and settles main_written_: positions only
    // grow from there.
    if (pos_ < write_end_) {
      ++cycles_;
      std::uint8_t* at = &reg_[pos_];
      at[0] = static_cast<std::uint8_t>(value);
      if (geo_.bus == 16) {
        at[1] = width == 2 ? static_cast<std::uint8_t>(value >> 8) : 0xFF;
        pos_ += 2;
      } else {
        pos_ += 1;
      }
      return;
    }
    write_data_slow(width, value);
  }
  // n data cycles of `width` bytes, the units little-endian in `bytes`: what n calls of
  // read_data or write_data make, with the cycles that lie whole in the page register moved
  // at once when the access matches the bus.
  void read_data_rep(int width, std::uint8_t* bytes, std::uint32_t n) {
    const auto w = static_cast<std::uint32_t>(width);
    while (n > 0) {
      if (w == unit() && pos_ < read_end_) {
        const std::uint32_t k = std::min(n, (read_end_ - pos_ + w - 1) / w);
        cycles_ += k;
        std::memcpy(bytes, &reg_[pos_], std::size_t{k} * w);
        pos_ += k * w;
        bytes += std::size_t{k} * w;
        n -= k;
        continue;
      }
      const std::uint16_t v = read_data(width);
      bytes[0] = static_cast<std::uint8_t>(v);
      if (w == 2) bytes[1] = static_cast<std::uint8_t>(v >> 8);
      bytes += w;
      --n;
    }
  }
  void write_data_rep(int width, const std::uint8_t* bytes, std::uint32_t n) {
    const auto w = static_cast<std::uint32_t>(width);
    while (n > 0) {
      if (w == unit() && pos_ < write_end_) {
        const std::uint32_t k = std::min(n, (write_end_ - pos_ + w - 1) / w);
        cycles_ += k;
        std::memcpy(&reg_[pos_], bytes, std::size_t{k} * w);
        pos_ += k * w;
        bytes += std::size_t{k} * w;
        n -= k;
        continue;
      }
      write_data(width, static_cast<std::uint16_t>(bytes[0] | (w == 2 ? bytes[1] << 8 : 0)));
      bytes += w;
      --n;
    }
  }
  // One poll of the ready/busy line (time passes in polls, or on the clock of a timed chip).
  bool poll_ready();
  // The polls from now on that read the line as the next one does (the most there are for a
  // line that does not change again), and n such polls taken at once, as poll_ready n times.
  struct LineRun {
    bool ready;
    std::uint64_t polls;
  };
  LineRun line_run() const;
  void take_polls(std::uint64_t n);
  // Simulated time from here on, for a timed chip; null (the default): untimed.
  void set_clock(const Clock* clock) { clock_ = clock; }
  // On a timed bus, before the chip takes them: `n` cycles of one kind from the clock's now,
  // each the clock's unit long (`value` a command or address byte); and a poll of the ready
  // line. Each checks the cycle timing of the fastest mode the parameter page advertises.
  void timed_cycles(TimingRules::Kind kind, std::uint64_t n, std::uint8_t value = 0);
  void timed_poll();
  int timing_mode() const { return timing_.mode(); }

  // Settings, written by a test before it runs the driver.
  std::array<std::uint8_t, 5> id;  // id_for(geometry) unless set
  // The parameter page (0xEC): three copies of parameter_page(geometry, id[0]); Off: 0xEC is
  // a command the chip does not know and ignores, without a warning (the probe of a chip
  // without one); Corrupt: the first copy's CRC is wrong.
  enum class Onfi { On, Off, Corrupt };
  Onfi onfi = Onfi::On;
  // When not empty, served after 0xEC instead of the copies above (a test's own page).
  std::vector<std::uint8_t> parameter_pages;
  ChipParameters params;  // on the page served, and the busy times of the timing model
  BusySchedule busy;
  // A chip opened on existing contents (an image of a board's chip): from a block's first
  // program on, each of its pages that is not all 0xFF counts as programmed once since its
  // erase, and the highest such page as the block's last programmed.
  bool count_existing_programs = false;
  // The write-protect pin held active: programs and erases are not carried out and fail, and
  // the status byte's bit 7 reads 0. A failed operation, not a broken rule.
  bool write_protected = false;
  NumberSet fail_erase;  // blocks
  // Pages whose program of data fails. A program of the spare area alone (a bad-block mark)
  // still takes, unless the page is also in fail_spare_program.
  NumberSet fail_program;
  NumberSet fail_spare_program;
  // Pages whose program keeps the line busy for this many polls (a chip that hangs).
  std::map<std::uint32_t, std::uint64_t> slow_program;
  std::map<std::uint32_t, std::uint64_t> slow_erase;  // the same, for blocks' erases
  std::vector<BitFlip> flips;      // on what reads return, never on what is stored
  std::uint32_t random_flips = 0;  // this many more at random in every page read
  void seed_flips(std::uint64_t seed) { rng_.seed(seed); }
  // A power loss after this many cycles the chip takes (commands, address bytes, data
  // cycles), 0 for none. A program or erase then under way (confirmed, and the chip not yet
  // seen ready after it) is left half done: a page keeps a random part of the bits its program
  // cleared, a block a random part of the zero bits its erase set (drawn from
  // seed_power_cut's sequence). Then on_power_cut runs, and the chip takes no cycle after.
  std::uint64_t power_cut_after = 0;
  std::function<void()> on_power_cut;
  void seed_power_cut(std::uint64_t seed) { cut_rng_.seed(seed); }
  // Factory-bad: marker bytes 0x00 in the first page's spare area (those of the two that the
  // spare area holds).
  void set_factory_bad(std::uint32_t block) { set_factory_bad(block, block); }
  // Blocks first to last, in memory that does not grow with their number.
  void set_factory_bad(std::uint32_t first, std::uint32_t last);

  // Inspection, out of band.
  const ChipGeometry& geometry() const { return geo_; }
  Storage& storage() { return *storage_; }
  // Puts other storage behind the chip, before any cycle that reads or writes its pages.
  void attach_storage(std::unique_ptr<Storage> storage) { storage_ = std::move(storage); }
  std::vector<std::uint8_t> page(std::uint32_t page);  // main then spare, as stored
  void put_page(std::uint32_t page, const std::vector<std::uint8_t>& bytes);  // ANDed in
  std::uint32_t program_count(std::uint32_t page) const;
  std::uint32_t max_program_count() const { return max_programs_; }
  std::uint64_t erases() const { return erases_; }
  // The chip operations that move or clear data, carried out or failed: block erases,
  // programs that carried main-area data (not spare-area marks), page reads that began in
  // the main area (not spare-area reads, the bad-block test's).
  struct Operations {
    std::uint64_t erases = 0;
    std::uint64_t programs = 0;
    std::uint64_t reads = 0;
  };
  const Operations& operations() const { return operations_; }
  // The latest work of a timed chip: its line is busy from start_ns until until_ns; `number`
  // counts the works begun.
  struct BusyPeriod {
    std::uint64_t number = 0;
    std::uint64_t start_ns = 0;
    std::uint64_t until_ns = 0;
  };
  const BusyPeriod& busy_period() const { return period_; }
  bool ready() const;
  // Cycles taken so far: commands, address bytes, data cycles.
  std::uint64_t cycles() const { return cycles_; }
  // The work the power cut found under way.
  struct CutShort {
    enum class Work { none, program, erase };
    Work work = Work::none;
    std::uint32_t page = 0;  // the page programmed, or the first page of the block erased
  };
  bool powered() const { return powered_; }
  const CutShort& cut_short() const { return cut_short_; }
  // The works a reset (0xFF) ended while the chip was busy with them, each left half done as
  // a power cut leaves it (drawn from the same sequence).
  const std::vector<CutShort>& reset_cut_short() const { return aborted_; }
  // The rules a run broke, one line each (sim/rules.h): cycles a real chip would not expect,
  // or would punish.
  std::vector<std::string> warnings;
  // Every program and erase the chip carried out, in order, while `log_work` is set: which
  // pages an operation touched, for checks that look beyond the chip's final contents.
  struct Work {
    bool erase;          // else a program
    bool data;           // a program that carried main-area data (not a spare-area mark)
    bool failed;         // the chip reported failure
    std::uint32_t page;  // the page programmed, or the first page of the block erased
  };
  bool log_work = false;
  std::vector<Work> work_log;
  // Row addresses past the chip's end, which it takes cut to its low bits as a real chip
  // does (block 1024 of a 1024-block chip is block 0). Kept apart from `warnings`, which
  // mean a cycle a chip would not expect: a rehearsal reports these to its user.
  struct Beyond {
    std::uint64_t count = 0;
    std::uint32_t first_asked = 0;  // page asked for (for an erase, the row sent)
    std::uint32_t first_taken = 0;  // page the chip took for it
  };
  Beyond beyond_read, beyond_program, beyond_erase;

 private:
  enum class State {
    Idle,
    ReadAddress,
    ReadData,
    ProgramAddress,
    ProgramData,
    EraseAddress,
    StatusOut,
    IdAddress,
    IdOut,
    ParamAddress,
    ParamOut,
    ColumnAddress,  // the column cycles of a change of read or write column
    Ignored         // after a command the chip does not know and is set to ignore quietly
  };

  void enter(State s);
  void latch_command(std::uint8_t c);
  void latch_address(std::uint8_t a);
  // A change of column: its column cycles, then the data phase goes on from that column.
  void begin_column(bool write);
  void end_column();
  // After each cycle: the power cut, at its cycle.
  void count_cycle() {
    if (++cycles_ == power_cut_after) lose_power();
  }
  void lose_power();
  void abort_work();
  // The program or erase under way, if the chip is still busy with it, left with a random
  // part of its change: the work it was.
  CutShort leave_work_half_done();
  // Whether a program or erase could be cut short (by a power cut or a reset): then what it
  // changes is kept first.
  bool may_cut_short() const {
    return power_cut_after != 0 || busy.mode != BusySchedule::Mode::Instant;
  }
  bool busy_now() const { return !ready(); }
  // A data cycle that a busy chip does not take (all but the status byte after 0x70), said as
  // a broken rule.
  bool data_while_busy(bool write);
  std::uint16_t read_data_slow(int width);
  std::uint16_t read_data_cycle(int width);
  void write_data_cycle(int width, std::uint16_t value);
  void write_data_slow(int width, std::uint16_t value);
  // Work the chip is busy with for `busy_us` on a timed chip, or for `busy_polls` (when not
  // 0) instead of the schedule's count and of that time.
  void start_work(bool failed, std::uint32_t busy_us, std::uint64_t busy_polls = 0);
  // One poll of the work under way, whatever the line shows: true when it is over.
  bool poll_work();
  void begin_address(State s);
  std::uint32_t latched_row() const;
  // The page the latched row reaches, noted in `beyond` when it lies past the chip.
  std::uint32_t take_page(Beyond& beyond) const;
  std::uint32_t latched_column() const;
  void load_page();
  // The page as a read delivers it into the page register, the flips of its reads applied.
  void load_page_at(std::uint32_t page);
  void finish_program(bool cache = false);
  // 0x31 (`last` false: the next page's read goes on behind) or 0x3F, with the cache read's
  // rules; false when the chip does not take it.
  bool read_cache(bool last);
  // A command that a cache program or a cache read still open does not allow: said, and the
  // open sequence ends there (the chip would have given up on it).
  void check_cache_open(std::uint8_t c);
  bool array_ready() const;
  // The line busy for `busy_us` from when the array is free (after its work under way), on a
  // timed chip; the array then works `array_us` more after the line is free.
  void start_cache_work(bool failed, std::uint32_t busy_us, std::uint32_t array_us);
  std::uint8_t* program_counts(std::uint32_t block);
  void finish_erase();
  void refuse_protected(bool erase, std::uint32_t page);
  void load_parameter_pages();
  void warn(std::string_view what);
  std::uint32_t unit() const { return geo_.bus == 16 ? 2 : 1; }
  int column_cycles() const { return geo_.small_page() ? 1 : 2; }

  ChipGeometry geo_;
  std::unique_ptr<Storage> storage_;
  State state_ = State::Idle;
  std::array<std::uint8_t, 8> addr_{};
  int addr_count_ = 0;
  std::uint32_t pointer_ = 0;      // small-page area pointer: byte offset of column 0
  std::vector<std::uint8_t> reg_;  // the page register
  std::uint32_t pos_ = 0;          // byte position in the page register
  // Data cycles at a position below these go straight to the page register: set by enter()
  // for the read and the program data phases, 0 in every other state.
  std::uint32_t read_end_ = 0;
  std::uint32_t write_end_ = 0;
  bool ends_held_ = false;     // zeroed while the chip is busy, until a data cycle finds it ready
  bool main_written_ = false;  // the program under way carries main-area data
  std::uint32_t reg_page_ = 0;
  std::uint32_t id_pos_ = 0;
  bool id_onfi_ = false;  // Read ID at 0x20: the signature
  bool column_write_ = false;
  std::array<std::uint8_t, 8> program_row_{};  // the address cycles of the program under way
  std::vector<std::uint8_t> param_;            // the copies being served
  std::uint32_t param_pos_ = 0;
  bool failed_ = false;  // status bit 0: last program or erase
  // Cache operations: status bit 1, the page before the last in a cache program; a cache
  // program or a cache read under way (ended by 0x10, 0x3F or a reset); the page the array
  // reads behind a cache read; when the array's own work ends (timed) or the status reads
  // it still takes (untimed).
  bool failed_before_ = false;
  bool cache_program_open_ = false;
  bool cache_read_open_ = false;
  bool read_started_ = false;  // the page register holds a page a 0x30 read
  std::uint32_t array_page_ = 0;
  std::uint64_t array_until_ns_ = 0;
  std::uint32_t array_status_reads_ = 0;
  bool working_ = false;
  std::uint64_t polls_ = 0;
  std::uint64_t busy_polls_ = 0;  // of the work under way
  // Programs of each page since its erase, for the blocks programmed since theirs: memory
  // follows what the chip holds, never its size.
  std::unordered_map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> programs_;
  std::uint32_t max_programs_ = 0;
  // Blocks whose programs count from the chip's own contents or from an erase.
  std::unordered_set<std::uint32_t> known_blocks_;
  void count_existing(std::uint32_t block);
  std::uint64_t erases_ = 0;
  Operations operations_;
  const Clock* clock_ = nullptr;
  BusyPeriod period_;
  std::mt19937_64 rng_{1};
  // The power cut: cycles so far, and what the work under way had before it began.
  std::uint64_t cycles_ = 0;
  BrokenRules broken_{warnings};
  TimingRules timing_;
  bool timing_set_ = false;
  std::uint8_t last_command_ = 0;
  ProgramRules program_rules_;
  bool powered_ = true;
  CutShort under_way_;
  std::vector<std::uint8_t> before_work_;
  CutShort cut_short_;
  std::vector<CutShort> aborted_;
  std::mt19937_64 cut_rng_{1};
  void keep_before_work(std::uint32_t first_page, std::uint32_t pages);
};

}  // namespace sim
