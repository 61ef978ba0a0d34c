#include "sim/nand_chip.h"

#include <algorithm>
#include <cstdio>

#include "sim/timing.h"
#include "sim/warnings.h"

namespace sim {

namespace {

constexpr std::uint8_t kReset = 0xFF, kReadId = 0x90, kRead0 = 0x00, kRead1 = 0x01, kReadOob = 0x50,
                       kReadStart = 0x30, kSeqIn = 0x80, kPageProg = 0x10, kErase1 = 0x60,
                       kErase2 = 0xD0, kStatus = 0x70;
constexpr std::uint8_t kReadParam = 0xEC;
// Change read column (0x05 ... 0xE0) and change write column (0x85), large pages only.
constexpr std::uint8_t kChangeReadColumn = 0x05, kChangeReadColumnEnd = 0xE0,
                       kChangeWriteColumn = 0x85;
// Read ID at this address: the ONFI signature.
constexpr std::uint8_t kIdOnfiAddress = 0x20;
constexpr std::array<std::uint8_t, 4> kOnfiSignature = {'O', 'N', 'F', 'I'};
constexpr std::uint8_t kCacheProg = 0x15, kReadCacheNext = 0x31, kReadCacheEnd = 0x3F;
// Bit 5, the array ready, is bit 6 on a chip without cache operations.
constexpr std::uint8_t kStatusFail = 0x01, kStatusFailBefore = 0x02, kStatusArrayReady = 0x20,
                       kStatusReady = 0x40, kStatusNotProtected = 0x80;

constexpr std::uint32_t kProtectedBusyUs = 1;  // a refused program's or erase's busy time

constexpr std::uint32_t kParamCopies = 3;
// An untimed chip behind a line stuck at ready is busy for its work's time in polls of this
// length (a GPIO read's default time): a read or a reset is over within a wait's first phase
// (1001 polls), a program or an erase outlasts it, so a status read after it finds the chip
// still busy, as a real chip's would.
constexpr std::uint64_t kHiddenPollNs = 40;

}  // namespace

NandChip::NandChip(ChipGeometry geometry, std::unique_ptr<Storage> storage)
    : id(id_for(geometry)),
      geo_(geometry),
      storage_(storage ? std::move(storage)
                       : std::make_unique<MemoryStorage>(geometry.page_bytes(), geometry.ppb,
                                                         geometry.blocks)),
      reg_(geometry.page_bytes(), 0xFF) {}

// State changes go through here because the windows have to match the state. A 2112-byte register
// with a unit of 2 gives 2111, so the last cycle inside the window starts at byte 2110.
void NandChip::enter(State s) {
  state_ = s;
  const std::uint32_t size = static_cast<std::uint32_t>(reg_.size());
  // Room for a whole data cycle in the page register; anything else takes the full path, and
  // so does every cycle while a power cut counts them.
  const std::uint32_t end = size >= unit() && power_cut_after == 0 ? size - unit() + 1 : 0;
  read_end_ = s == State::ReadData ? end : 0;
  write_end_ = s == State::ProgramData ? end : 0;
}

void NandChip::warn(std::string_view what) {
  broken_.broke(what, cycles_ + 1);  // the cycle under way, counted from 1
}

void NandChip::begin_address(State s) {
  enter(s);
  addr_count_ = 0;
  addr_.fill(0);
}

void NandChip::command(std::uint8_t c) {
  if (!powered_) return;
  broken_.kept();
  if (busy_now()) {
    // A busy chip takes only the status and the reset, which ends the work under way.
    if (c != kStatus && c != kReset) {
      warn(busy_rule("command", c));
      count_cycle();
      return;
    }
    if (c == kReset) abort_work();
  }
  latch_command(c);
  count_cycle();
}

void NandChip::address(std::uint8_t a) {
  if (!powered_) return;
  broken_.kept();
  if (busy_now()) {
    warn(busy_rule("address", a));
  } else {
    latch_address(a);
  }
  count_cycle();
}

bool NandChip::data_while_busy(bool write) {
  if (!busy_now() || (!write && state_ == State::StatusOut)) {
    // The work is over: data cycles may take the short way again.
    if (ends_held_) {
      ends_held_ = false;
      enter(state_);
    }
    return false;
  }
  warn(busy_rule(write ? "data write" : "data read", 0));
  return true;
}

std::uint16_t NandChip::read_data_slow(int width) {
  if (!powered_) return width == 1 ? 0xFF : 0xFFFF;  // nothing drives the bus
  if (data_while_busy(false)) {
    count_cycle();
    return width == 1 ? 0xFF : 0xFFFF;  // a busy chip drives no data: the bus floats high
  }
  if (pos_ < read_end_) return read_data(width);
  const std::uint16_t v = read_data_cycle(width);
  count_cycle();
  return v;
}

void NandChip::write_data_slow(int width, std::uint16_t value) {
  if (!powered_) return;
  if (data_while_busy(true)) {
    count_cycle();
    return;
  }
  if (pos_ < write_end_) return write_data(width, value);
  write_data_cycle(width, value);
  count_cycle();
}

void NandChip::timed_cycles(TimingRules::Kind kind, std::uint64_t n, std::uint8_t value) {
  if (!powered_ || clock_ == nullptr || n == 0) return;
  if (!timing_set_) {
    timing_set_ = true;
    timing_.set_mode(fastest_timing_mode(params.timing_modes), params.tccs_ns);
  }
  for (const std::string& rule :
       timing_.cycle(kind, clock_->now_ns, clock_->unit_ns, n, value, latched_row())) {
    warn(rule);
  }
}

void NandChip::timed_poll() {
  if (!powered_ || clock_ == nullptr) return;
  const std::string rule = timing_.poll(clock_->now_ns);
  if (!rule.empty()) warn(rule);
}

void NandChip::latch_command(std::uint8_t c) {
  check_cache_open(c);
  if (c != kReadCacheNext && c != kReadCacheEnd && c != kStatus) read_started_ = false;
  last_command_ = c;
  switch (c) {
    case kReset:
      enter(State::Idle);
      pointer_ = 0;
      start_work(false, params.trst_us);
      return;
    case kReadId:
      begin_address(State::IdAddress);
      return;
    case kRead0:
      pointer_ = 0;
      begin_address(State::ReadAddress);
      return;
    case kRead1:
    case kReadOob:
      if (!geo_.small_page()) break;
      pointer_ = c == kReadOob ? geo_.pagesize : 256;
      begin_address(State::ReadAddress);
      return;
    case kReadStart:
      if (geo_.small_page() || state_ != State::ReadAddress) {
        warn("read start 0x30 without a read address");
        return;
      }
      load_page();
      enter(State::ReadData);
      start_work(failed_, params.tr_us);
      read_started_ = true;
      array_page_ = reg_page_;
      array_until_ns_ = period_.until_ns;
      return;
    case kSeqIn:
      begin_address(State::ProgramAddress);
      std::fill(reg_.begin(), reg_.end(), 0xFF);
      main_written_ = false;
      return;
    case kPageProg:
      if (state_ != State::ProgramAddress && state_ != State::ProgramData) {
        warn("program confirm 0x10 without a program address");
        return;
      }
      finish_program();
      return;
    case kCacheProg:
      if ((params.optional_commands & kCacheProgram) == 0) break;
      if (state_ != State::ProgramAddress && state_ != State::ProgramData) {
        warn("cache program confirm 0x15 without a program address");
        return;
      }
      finish_program(true);
      return;
    case kReadCacheNext:
    case kReadCacheEnd:
      if (read_cache(c == kReadCacheEnd)) return;
      break;
    case kErase1:
      begin_address(State::EraseAddress);
      return;
    case kErase2:
      if (state_ != State::EraseAddress) {
        warn("erase confirm 0xd0 without an erase address");
        return;
      }
      finish_erase();
      return;
    case kChangeReadColumn:
      if (geo_.small_page()) break;
      if (state_ != State::ReadData) {
        warn("change read column 0x05 outside a page read");
        return;
      }
      begin_column(false);
      return;
    case kChangeReadColumnEnd:
      if (geo_.small_page()) break;
      if (state_ != State::ColumnAddress || column_write_ || addr_count_ != column_cycles()) {
        warn("change read column 0xe0 without a column");
        return;
      }
      end_column();
      return;
    case kChangeWriteColumn:
      if (geo_.small_page()) break;
      if (state_ != State::ProgramData && state_ != State::ProgramAddress) {
        warn("change write column 0x85 outside a program");
        return;
      }
      program_row_ = addr_;
      begin_column(true);
      return;
    case kStatus:
      enter(State::StatusOut);
      return;
    case kReadParam:
      if (onfi == Onfi::Off) {
        enter(State::Ignored);
        return;
      }
      begin_address(State::ParamAddress);
      return;
    default:
      break;
  }
  char text[48];
  std::snprintf(text, sizeof text, "unknown command 0x%02x", c);
  warn(text);
}

void NandChip::latch_address(std::uint8_t a) {
  switch (state_) {
    case State::IdAddress:
      enter(State::IdOut);
      id_pos_ = 0;
      id_onfi_ = a == kIdOnfiAddress && onfi != Onfi::Off;
      return;
    case State::ColumnAddress:
      if (addr_count_ < column_cycles()) addr_[addr_count_] = a;
      ++addr_count_;
      if (column_write_ && addr_count_ == column_cycles()) end_column();
      return;
    case State::ParamAddress:
      if (a != 0x00) {
        char text[48];
        std::snprintf(text, sizeof text, "parameter page address 0x%02x", a);
        warn(text);
      }
      load_parameter_pages();
      enter(State::ParamOut);
      start_work(failed_, params.tr_us);
      return;
    case State::Ignored:
      return;
    case State::ReadAddress:
    case State::ProgramAddress:
    case State::EraseAddress:
      // Bytes beyond the chip's own address cycles are ignored, as on a real chip.
      if (addr_count_ < static_cast<int>(addr_.size())) addr_[addr_count_] = a;
      ++addr_count_;
      if (state_ == State::ReadAddress && geo_.small_page() &&
          addr_count_ == column_cycles() + geo_.row_cycles) {
        load_page();
        enter(State::ReadData);
        start_work(failed_, params.tr_us);
      }
      return;
    case State::ReadData:
      // A small-page read starts at the chip's last address cycle; a driver that sends more
      // row bytes than the chip takes has them ignored.
      if (geo_.small_page()) return;
      [[fallthrough]];
    default:
      warn("address cycle outside an address phase");
      return;
  }
}

void NandChip::begin_column(bool write) {
  column_write_ = write;
  enter(State::ColumnAddress);
  addr_count_ = 0;
  addr_[0] = addr_[1] = 0;
}

void NandChip::end_column() {
  const std::uint32_t column = addr_[0] | std::uint32_t{addr_[1]} << 8;
  pos_ = column * unit();
  if (column_write_) {
    // The program goes on at the new column, its row kept for the confirm.
    addr_ = program_row_;
    enter(State::ProgramData);
  } else {
    enter(State::ReadData);
  }
  if (clock_ != nullptr) timing_.column_changed();
}

// Byte offset into the page register. With a pointer of 0 and a unit of 2, address bytes 0x00 0x04
// give column 1024 and offset 2048.
std::uint32_t NandChip::latched_column() const {
  if (state_ == State::EraseAddress) return 0;
  std::uint32_t col = addr_[0];
  if (column_cycles() == 2) col |= std::uint32_t{addr_[1]} << 8;
  return pointer_ + col * unit();
}

// Row bytes arrive low byte first, after the column bytes except in an erase, which sends none:
// after a two-byte column, 0x41 0x02 give page 0x0241 = 577. The state picks the starting byte, so
// finish_erase has to ask before it leaves EraseAddress.
std::uint32_t NandChip::latched_row() const {
  const int first = state_ == State::EraseAddress ? 0 : column_cycles();
  std::uint32_t page = 0;
  for (int i = 0; i < geo_.row_cycles && first + i < static_cast<int>(addr_.size()); ++i) {
    page |= std::uint32_t{addr_[first + i]} << (8 * i);  // missing bytes read as 0
  }
  return page;
}

// Wraps the row to the chip's size: on 65536 pages, row 65540 becomes page 4. Every wrap is
// counted in beyond, but the rows are kept for the first one alone.
std::uint32_t NandChip::take_page(Beyond& beyond) const {
  const std::uint32_t row = latched_row();
  // Address lines above the chip's size are not connected.
  const std::uint32_t page = row % geo_.pages();
  if (page != row && beyond.count++ == 0) {
    beyond.first_asked = row;
    beyond.first_taken = page;
  }
  return page;
}

void NandChip::load_page() {
  load_page_at(take_page(beyond_read));
  pos_ = latched_column();
  if (pos_ < geo_.pagesize) ++operations_.reads;
}

void NandChip::load_page_at(std::uint32_t page) {
  reg_page_ = page;
  storage_->read(reg_page_, reg_.data());
  std::size_t kept = 0;
  for (BitFlip f : flips) {
    if (f.page == reg_page_) {
      if (f.byte < reg_.size()) reg_[f.byte] ^= 1u << (f.bit & 7);
      if (f.reads != 0 && --f.reads == 0) continue;  // its last read
    }
    flips[kept++] = f;
  }
  flips.resize(kept);
  const std::uint64_t bits = std::uint64_t{reg_.size()} * 8;
  for (std::uint32_t i = 0; i < random_flips; ++i) {
    const std::uint64_t b = rng_() % bits;
    reg_[b / 8] ^= 1u << (b % 8);
  }
}

void NandChip::start_work(bool failed, std::uint32_t busy_us, std::uint64_t busy_polls) {
  under_way_ = {};
  failed_ = failed;
  working_ = true;
  // Data cycles take the full way while the chip is busy, to be refused there.
  if (busy.mode != BusySchedule::Mode::Instant && (read_end_ != 0 || write_end_ != 0)) {
    read_end_ = write_end_ = 0;
    ends_held_ = true;
  }
  polls_ = 0;
  busy_polls_ = busy_polls != 0 ? busy_polls : busy.busy_polls;
  // Behind a line stuck at ready the work takes its time, counted in polls.
  if (busy.mode == BusySchedule::Mode::Never && busy_polls == 0)
    busy_polls_ =
        std::max<std::uint64_t>(busy_polls_, std::uint64_t{busy_us} * 1000 / kHiddenPollNs);
  if (clock_ == nullptr) return;
  // From the end of the cycle that starts the work.
  ++period_.number;
  period_.start_ns = clock_->now_ns + clock_->unit_ns;
  period_.until_ns = period_.start_ns + (busy_polls != 0 ? busy_polls * clock_->poll_ns
                                                         : std::uint64_t{busy_us} * 1000);
  timing_.busy(clock_->now_ns, clock_->unit_ns, period_.until_ns, last_command_);
}

// The write-protect pin held: the chip carries out no program or erase and reports it failed,
// after a moment's busy time.
void NandChip::refuse_protected(bool erase, std::uint32_t page) {
  if (log_work) work_log.push_back({erase, main_written_ && !erase, true, page});
  enter(State::Idle);
  start_work(true, kProtectedBusyUs);
}

void NandChip::finish_program(bool cache) {
  const std::uint32_t page = take_page(beyond_program);
  if (write_protected) return refuse_protected(false, page);
  const bool fail =
      main_written_ ? fail_program.count(page) != 0 : fail_spare_program.count(page) != 0;
  if (count_existing_programs) count_existing(page / geo_.ppb);
  const bool cut_may_find_it = may_cut_short() && !fail;
  if (cut_may_find_it) keep_before_work(page, 1);
  if (!fail) storage_->program(page, reg_.data());
  if (log_work) work_log.push_back({false, main_written_, fail, page});
  if (main_written_) ++operations_.programs;
  if (std::uint8_t* counts = program_counts(page / geo_.ppb)) {
    std::uint8_t& n = counts[page % geo_.ppb];
    if (n < 255) ++n;
    max_programs_ = std::max<std::uint32_t>(max_programs_, n);
    const std::string rule = program_rules_.check(page / geo_.ppb, page % geo_.ppb, page, n,
                                                  params.programs_per_page, main_written_);
    if (!rule.empty()) warn(rule);
  }
  enter(State::Idle);
  const auto slow = slow_program.find(page);
  if (cache || cache_program_open_) {
    // The page before has been programmed once the array takes this one: its result is bit
    // 1; this page's, bit 0 once the array is done. 0x15 frees the line after the cache
    // register's time, 0x10 after the program.
    failed_before_ = failed_;
    start_cache_work(fail, cache ? params.tcbsy_us : params.tprog_us, cache ? params.tprog_us : 0);
    cache_program_open_ = cache;
  } else {
    failed_before_ = false;
    start_work(fail, params.tprog_us, slow != slow_program.end() ? slow->second : 0);
  }
  if (cut_may_find_it) under_way_ = {CutShort::Work::program, page};
}

void NandChip::start_cache_work(bool failed, std::uint32_t busy_us, std::uint32_t array_us) {
  start_work(failed, busy_us);
  // Behind 0x10 or 0x3F the line waits for the array: it is done when the line is ready.
  array_status_reads_ = array_us > 0 ? busy.busy_polls : 0;
  if (clock_ == nullptr) return;
  // The cache register is free, and the line ready, only once the array has finished the
  // work before.
  const std::uint64_t from = std::max(period_.start_ns, array_until_ns_);
  period_.until_ns = from + std::uint64_t{busy_us} * 1000;
  array_until_ns_ = period_.until_ns + std::uint64_t{array_us} * 1000;
}

bool NandChip::read_cache(bool last) {
  if ((params.optional_commands & kReadCache) == 0) return false;
  if (!read_started_ || geo_.small_page()) {
    warn(last ? "read cache end 0x3f without a page read" : "read cache 0x31 without a page read");
    return true;
  }
  // The page the array read comes out of the cache register; behind 0x31 the array reads the
  // next page.
  load_page_at(array_page_);
  pos_ = 0;
  enter(State::ReadData);
  cache_read_open_ = !last;
  read_started_ = !last;
  if (!last) {
    array_page_ = (array_page_ + 1) % geo_.pages();
    ++operations_.reads;
  }
  start_cache_work(failed_, params.trcbsy_us, last ? 0 : params.tr_us);
  return true;
}

void NandChip::check_cache_open(std::uint8_t c) {
  if (c == kStatus || c == kReset) {
    if (c == kReset) cache_program_open_ = cache_read_open_ = false;
    return;
  }
  char text[96];
  if (cache_program_open_ && c != kSeqIn && c != kPageProg && c != kCacheProg) {
    std::snprintf(text, sizeof text, "a cache program not ended with 0x10 before command 0x%02x",
                  c);
    warn(text);
    cache_program_open_ = false;
  }
  if (cache_read_open_ && c != kReadCacheNext && c != kReadCacheEnd) {
    std::snprintf(text, sizeof text, "a cache read not ended with 0x3f before command 0x%02x", c);
    warn(text);
    cache_read_open_ = false;
  }
}

bool NandChip::array_ready() const {
  if (!ready()) return false;
  if (clock_ != nullptr) return clock_->now_ns >= array_until_ns_;
  return array_status_reads_ == 0;
}

void NandChip::finish_erase() {
  const std::uint32_t block = take_page(beyond_erase) / geo_.ppb;
  if (write_protected) return refuse_protected(true, block * geo_.ppb);
  const bool fail = fail_erase.count(block) != 0;
  if (log_work) work_log.push_back({true, false, fail, block * geo_.ppb});
  const bool cut_may_find_it = may_cut_short() && !fail;
  if (cut_may_find_it) keep_before_work(block * geo_.ppb, geo_.ppb);
  ++operations_.erases;
  if (!fail) {
    storage_->erase(block);
    programs_.erase(block);
    program_rules_.erased(block);
    if (count_existing_programs) known_blocks_.insert(block);
    ++erases_;
  }
  enter(State::Idle);
  const auto slow = slow_erase.find(block);
  start_work(fail, params.tbers_us, slow != slow_erase.end() ? slow->second : 0);
  if (cut_may_find_it) under_way_ = {CutShort::Work::erase, block * geo_.ppb};
}

bool NandChip::poll_ready() {
  if (!powered_) return true;  // the line's pull-up
  if (busy.mode == BusySchedule::Mode::Stuck) return false;
  if (busy.mode == BusySchedule::Mode::Instant) return true;
  const bool ready = poll_work();
  // A line stuck at ready shows nothing of the work, which goes on as ever.
  return ready || busy.mode == BusySchedule::Mode::Never;
}

bool NandChip::poll_work() {
  if (!working_) return true;
  if (clock_ != nullptr) {
    if (clock_->now_ns < period_.until_ns) return false;
    working_ = false;
    return true;
  }
  ++polls_;
  if (polls_ <= busy.ready_polls) return true;
  if (polls_ <= busy.ready_polls + busy_polls_) return false;
  working_ = false;
  return true;
}

NandChip::LineRun NandChip::line_run() const {
  constexpr std::uint64_t kForEver = UINT64_MAX;
  if (!powered_) return {true, kForEver};
  switch (busy.mode) {
    case BusySchedule::Mode::Never:
    case BusySchedule::Mode::Instant:
      return {true, kForEver};
    case BusySchedule::Mode::Stuck:
      return {false, kForEver};
    case BusySchedule::Mode::Normal:
      break;
  }
  if (!working_) return {true, kForEver};
  if (clock_ != nullptr) {
    const std::uint64_t now = clock_->now_ns;
    if (now >= period_.until_ns) return {true, kForEver};
    // Each poll begins a poll's time after the last; one that begins before the end is busy.
    if (clock_->poll_ns == 0) return {false, kForEver};
    return {false, (period_.until_ns - now + clock_->poll_ns - 1) / clock_->poll_ns};
  }
  if (polls_ < busy.ready_polls) return {true, busy.ready_polls - polls_};
  if (polls_ < busy.ready_polls + busy_polls_)
    return {false, busy.ready_polls + busy_polls_ - polls_};
  return {true, kForEver};
}

void NandChip::take_polls(std::uint64_t n) {
  if (n == 0 || !powered_ || !working_) return;
  if (busy.mode == BusySchedule::Mode::Stuck || busy.mode == BusySchedule::Mode::Instant) return;
  if (clock_ != nullptr) {
    // The polls begin now: the first finds the work over or none does (the clock moves on
    // after them, and a chip's time tells it the rest).
    if (clock_->now_ns >= period_.until_ns) working_ = false;
    return;
  }
  polls_ += n;
  if (polls_ > busy.ready_polls + busy_polls_) working_ = false;
}

bool NandChip::ready() const {
  if (!powered_) return true;
  // A chip that hangs: its first work never ends.
  if (busy.mode == BusySchedule::Mode::Stuck) return !working_;
  if (busy.mode == BusySchedule::Mode::Instant || !working_) return true;
  if (clock_ != nullptr) return clock_->now_ns >= period_.until_ns;
  return polls_ < busy.ready_polls;
}

std::uint16_t NandChip::read_data_cycle(int width) {
  switch (state_) {
    case State::ReadAddress:
      if (geo_.small_page()) {
        load_page();  // a short address: the missing row bytes read as 0
      } else {
        warn("data read without read start 0x30");
        pos_ = latched_column();  // the page register holds whatever it held
      }
      enter(State::ReadData);
      [[fallthrough]];
    case State::ReadData: {
      auto byte = [&](std::uint32_t at) -> std::uint16_t {
        return at < reg_.size() ? reg_[at] : 0xFF;
      };
      if (pos_ >= reg_.size()) warn("read past the end of the page");
      if (geo_.bus == 16) {
        const std::uint16_t v = static_cast<std::uint16_t>(byte(pos_) | (byte(pos_ + 1) << 8));
        pos_ += 2;
        return width == 1 ? static_cast<std::uint16_t>(v & 0xFF) : v;
      }
      const std::uint16_t v = byte(pos_++);
      return width == 1 ? v : static_cast<std::uint16_t>(v | 0xFF00);
    }
    case State::StatusOut: {
      const bool array = array_ready();
      // An untimed array is done after a few status reads behind a cache operation.
      if (array_status_reads_ > 0 && ready()) --array_status_reads_;
      // Bit 0 holds the last program's result only once the array has done it.
      const bool failed = failed_ && (array || !cache_program_open_);
      return static_cast<std::uint16_t>(
          (failed ? kStatusFail : 0) | (failed_before_ ? kStatusFailBefore : 0) |
          (ready() ? kStatusReady : 0) | (array ? kStatusArrayReady : 0) |
          (write_protected ? 0 : kStatusNotProtected));
    }
    case State::IdOut:
      if (id_onfi_) return id_pos_ < kOnfiSignature.size() ? kOnfiSignature[id_pos_++] : 0;
      return id_pos_ < id.size() ? id[id_pos_++] : 0;
    case State::ParamOut: {
      // A byte a cycle on the low data lines, whatever the bus width.
      std::uint16_t v = 0xFF;
      if (param_pos_ < param_.size()) {
        v = param_[param_pos_++];
      } else {
        warn("read past the parameter page copies");
      }
      return width == 1 ? v : static_cast<std::uint16_t>(v | 0xFF00);
    }
    case State::Ignored:
      return width == 1 ? 0xFF : 0xFFFF;  // nothing drives the bus: it floats high
    default:
      warn("data read outside a data phase");
      return width == 1 ? 0xFF : 0xFFFF;
  }
}

void NandChip::write_data_cycle(int width, std::uint16_t value) {
  if (state_ == State::ProgramAddress) {
    pos_ = latched_column();
    enter(State::ProgramData);
  }
  if (state_ != State::ProgramData) {
    warn("data write outside a program");
    return;
  }
  auto put = [&](std::uint8_t b) {
    // A single byte below pagesize makes this a main program, which picks the failure list and the
    // operation count in finish_program.
    if (pos_ < geo_.pagesize) main_written_ = true;
    if (pos_ < reg_.size()) {
      reg_[pos_] = b;
    } else {
      warn("data written past the end of the page");
    }
    ++pos_;
  };
  put(static_cast<std::uint8_t>(value));
  // The high byte of a byte-wide write is taken as 0xFF, which leaves its cells as they are.
  if (geo_.bus == 16) put(width == 2 ? static_cast<std::uint8_t>(value >> 8) : 0xFF);
}

void NandChip::load_parameter_pages() {
  param_pos_ = 0;
  if (!parameter_pages.empty()) {
    param_ = parameter_pages;
    return;
  }
  const std::array<std::uint8_t, 256> copy = parameter_page(geo_, id[0], params);
  // Sized once and copied into: growing the vector copy by copy draws false overflow
  // warnings from GCC 12 at -O3.
  param_.assign(std::size_t{kParamCopies} * copy.size(), 0);
  for (std::uint32_t i = 0; i < kParamCopies; ++i)
    std::memcpy(param_.data() + std::size_t{i} * copy.size(), copy.data(), copy.size());
  // Spoils the stored CRC of the first copy; the other two stay valid for a driver that falls back
  // to them.
  if (onfi == Onfi::Corrupt) param_[254] ^= 0xFF;
}

}  // namespace sim
