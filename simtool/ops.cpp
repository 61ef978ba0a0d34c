/*
 * Carries out one driver operation named on the simulator's command line. prepare_operation sets
 * the global nand_geometry, checks the arguments against it and loads the input file;
 * open_operation_output then opens the output and gets its buffer; run_operation calls the driver
 * and prints the result. The steps have to come in that order, with a PreparedOperation passing
 * paths, buffers and sizes from one to the next. They also share nand_geometry, which must not
 * change in between, since the buffers are sized from it.
 */
#include "simtool/ops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/refusals.h"
#include "front/units.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/boot.h"
#include "nand/ecc/page.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "nand/run/run.h"

namespace sim {

namespace {

// What preparing returns: 2 for something the user can correct on the command line, 1 when the
// machine fails, as when memory runs out.
constexpr int kUsageError = 2;
constexpr int kFailed = 1;

// The first page number the row bytes cannot carry: 65536 for two of them, 16777216 for three.
// Four give 2^32, hence the 64-bit type.
std::int64_t row_page_limit() {
  return std::int64_t{1} << (8 * nand_geometry.row);
}

// Options not given keep the default already in nand_geometry, so the defaults must be set first.
// Nothing is checked here.
void apply(const DriverOptions& d) {
  NandGeometry& g = nand_geometry;
  if (d.pagesize) g.pagesize = *d.pagesize;
  if (d.ppb) g.ppb = *d.ppb;
  if (d.oobsize) g.oobsize = *d.oobsize;
  if (d.row) g.row = *d.row;
  if (d.bus) g.bus = *d.bus;
  if (d.eccpos) g.eccpos = *d.eccpos;
  if (d.badblockpos) g.badblockpos = *d.badblockpos;
}

// Geometry that would make the driver address other pages than the user meant, or overrun the
// tool's buffers, is refused before the first register access.
std::string check_geometry() {
  // Returns an empty string when all fits. The lower limits matter to later code too: pagesize and
  // ppb are divisors, and row sets a shift count.
  const NandGeometry& g = nand_geometry;
  auto out = [](const char* name, std::int32_t v, const char* limit) {
    return std::string("--") + name + " " + std::to_string(v) + " must be " + limit;
  };
  if (g.pagesize < 1 || g.pagesize > 65536) return out("pagesize", g.pagesize, "from 1 to 65536");
  if (g.ppb < 1) return out("ppb", g.ppb, "at least 1");
  if (g.oobsize < 0 || g.oobsize > 65536) return out("oobsize", g.oobsize, "from 0 to 65536");
  if (g.row < 1 || g.row > 4) return out("row", g.row, "from 1 to 4");
  if (g.eccpos < 0 || g.eccpos > 65536) return out("eccpos", g.eccpos, "from 0 to 65536");
  if (g.badblockpos < 0) return out("badblockpos", g.badblockpos, "at least 0");
  return {};
}

// The operation's arguments, read by the command line's one rule for numbers.
class Args {
 public:
  // Holds references only, so the arguments, the name and the error string must outlive it. The
  // checks are const yet write their message through error_.
  Args(const std::vector<std::string>& a, const std::string& op, std::string& error)
      : a_(a), op_(op), error_(error) {}

  // Has to pass before an argument is looked at, because the other methods index the list without
  // a test of their own. The callers get that order from the short circuit of || and &&.
  bool count(std::size_t lo, std::size_t hi, const char* usage) const {
    if (a_.size() >= lo && a_.size() <= hi) return true;
    error_ = op_ + ": usage: " + op_ + (usage[0] != '\0' ? " " : "") + usage;
    return false;
  }
  std::size_t size() const { return a_.size(); }
  const std::string& text(std::size_t i) const { return a_[i]; }

  // A page the row cycles carry: a larger one would reach the chip cut, as another page.
  bool page(std::size_t i, std::uint32_t& out) const {
    std::int64_t v = 0;
    if (!read_number(a_[i].c_str(), 0, row_page_limit() - 1, v)) {
      error_ = op_ + ": page '" + a_[i] + "' must be from 0 to " +
               std::to_string(row_page_limit() - 1) + " (" + std::to_string(nand_geometry.row) +
               " row bytes)";
      return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  // A block all of whose pages the row cycles carry.
  bool block(std::size_t i, std::int32_t& out) const {
    // The division drops a last partial block: with two row bytes and 100 pages a block, 65536 /
    // 100 - 1 makes 654 the last block, and pages 65500 and up belong to none. The cap at
    // INT32_MAX below is for the signed result.
    const std::int64_t last = row_page_limit() / nand_geometry.ppb - 1;
    std::int64_t v = 0;
    if (!read_number(a_[i].c_str(), 0, std::min<std::int64_t>(last, INT32_MAX), v)) {
      error_ = op_ + ": block '" + a_[i] + "' must be from 0 to " + std::to_string(last) + " (" +
               std::to_string(nand_geometry.row) + " row bytes, " +
               std::to_string(nand_geometry.ppb) + " pages a block)";
      return false;
    }
    out = static_cast<std::int32_t>(v);
    return true;
  }
  // `hi` must fit in 32 bits, as the value is narrowed to that without another test.
  bool number(std::size_t i, const char* what, std::int64_t hi, std::uint32_t& out) const {
    std::int64_t v = 0;
    if (!read_number(a_[i].c_str(), 0, hi, v)) {
      error_ = op_ + ": " + what + " '" + a_[i] + "' must be from 0 to " + std::to_string(hi);
      return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  // Looks only for an empty name; whether the file opens shows later.
  bool path(std::size_t i, std::optional<std::string>& out) const {
    if (a_[i].empty()) {
      error_ = op_ + ": an empty path names no file";
      return false;
    }
    out = a_[i];
    return true;
  }

 private:
  const std::vector<std::string>& a_;
  const std::string& op_;
  std::string& error_;
};

struct Named {
  const char* name;
  OpKind kind;
  bool writes;
};
// A new operation needs its line here and a case in both prepare and run_operation. The flag is
// passed on to the caller as writes_chip.
constexpr Named kOperations[] = {
    {"read-id", OpKind::read_id, false},
    {"read-raw", OpKind::read_raw, false},
    {"read-spare", OpKind::read_spare, false},
    {"is-bad", OpKind::is_bad, false},
    {"mark-bad", OpKind::mark_bad, true},
    {"erase", OpKind::erase, true},
    {"bad-blocks", OpKind::bad_blocks, false},
    {"program-ecc", OpKind::program_ecc, true},
    {"read-ecc", OpKind::read_ecc, false},
    {"program-pages", OpKind::program_pages, true},
    {"read-pages", OpKind::read_pages, false},
    {"read-raw-page", OpKind::read_raw_page, false},
    {"program-raw-page", OpKind::program_raw_page, true},
};

// One of the refusals the command-line tools share.
bool refused_by(bool (*refuse)(char*, std::size_t), const std::string& op, std::string& error) {
  char why[256];
  if (!refuse(why, sizeof why)) return false;
  error = op + ": " + why;
  return true;
}

// A refusal of a page of the boot area.
bool refused_boot(bool (*refuse)(std::uint32_t, char*, std::size_t), std::uint32_t page,
                  const std::string& op, std::string& error) {
  char why[256];
  if (!refuse(page, why, sizeof why)) return false;
  error = op + ": " + why;
  return true;
}

// Reads the input FILE, refusing one larger than `limit`; then pads it with 0xFF to `padded`
// bytes (at least its size), as the driver reads it.
int read_input(PreparedOperation& op, const std::string& name, std::size_t limit,
               const char* too_large, std::string& error) {
  char why[front::kWhySize];
  const front::FileStatus s =
      front::input_read(op.input_path->c_str(), limit, op.input, why, sizeof why);
  if (s == front::FileStatus::ok) return 0;
  // A file over the limit gets a message in terms of the operation's own size; other failures
  // carry the reader's reason.
  error = name + ": " +
          (op.input.too_large ? *op.input_path + " holds " + too_large
                              : "cannot read " + std::string(why));
  return s == front::FileStatus::refused ? kUsageError : kFailed;
}

// Fills the input up with 0xFF, the value of erased flash, so the added bytes program nothing.
// Input that is already long enough is left alone.
int pad_input(PreparedOperation& op, const std::string& name, std::size_t padded,
              std::string& error) {
  if (padded <= op.input.size) return 0;
  // On failure realloc leaves the old block valid and op.input still points to it, so the
  // destructor frees it.
  auto* grown = static_cast<std::uint8_t*>(std::realloc(op.input.data, padded));
  if (grown == nullptr) {
    error = name + ": out of memory for " + std::to_string(padded) + " bytes";
    return kFailed;
  }
  std::memset(grown + op.input.size, 0xFF, padded - op.input.size);
  op.input.data = grown;
  op.input.size = padded;
  return 0;
}

// Returns 0, or an exit code with `error` set. Arguments and page limits are checked before the
// input file is read, so a refused command does no file work. nand_geometry must already have
// passed check_geometry.
int prepare(const ChipGeometry& chip, const std::string& name, const Args& args,
            PreparedOperation& op, std::string& error) {
  const std::size_t pagesize = static_cast<std::size_t>(nand_geometry.pagesize);
  const std::size_t stored = static_cast<std::size_t>(nand_stored_page_bytes());
  // These four use the parity layout, so it has to be acceptable; the raw operations, erase and
  // the others go ahead without that check.
  const bool normal_layout = op.kind == OpKind::program_ecc || op.kind == OpKind::read_ecc ||
                             op.kind == OpKind::program_pages || op.kind == OpKind::read_pages;
  if (normal_layout && refused_by(refuse_parity_layout, name, error)) return kUsageError;
  if ((op.kind == OpKind::program_pages || op.kind == OpKind::mark_bad) &&
      refused_by(refuse_mark_position, name, error)) {
    return kUsageError;
  }
  switch (op.kind) {
    case OpKind::read_id:
    case OpKind::bad_blocks:
      if (!args.count(0, 0, "")) return kUsageError;
      if (op.kind == OpKind::bad_blocks) {
        // For this operation op.block is the number of blocks to scan, not a block's number. Pages
        // out of the row bytes' reach are left out: 131072 pages of 64 a block with two row bytes
        // give 65536 / 64, 1024 blocks.
        const std::int64_t pages = std::min<std::int64_t>(chip.pages(), row_page_limit());
        op.block = static_cast<std::int32_t>(pages / nand_geometry.ppb);
      }
      return 0;
    case OpKind::read_raw:
    case OpKind::read_raw_page:
      // Without FILE the output path stays unset, and run_operation prints a hex dump instead.
      if (!args.count(1, 2, "PAGE [FILE]") || !args.page(0, op.page)) return kUsageError;
      if (args.size() == 2 && !args.path(1, op.output_path)) return kUsageError;
      op.output_size = op.kind == OpKind::read_raw ? pagesize : stored;
      return 0;
    case OpKind::program_raw_page: {
      if (!args.count(2, 2, "PAGE FILE") || !args.page(0, op.page) ||
          !args.path(1, op.input_path)) {
        return kUsageError;
      }
      const std::string more = "more than one page as stored, " + std::to_string(stored) + " bytes";
      const int r = read_input(op, name, stored, more.c_str(), error);
      return r != 0 ? r : pad_input(op, name, std::max<std::size_t>(stored, 1), error);
    }
    case OpKind::read_spare:
      if (!args.count(2, 2, "PAGE LEN") || !args.page(0, op.page) ||
          !args.number(1, "length", 65536, op.count)) {
        return kUsageError;
      }
      return 0;
    case OpKind::is_bad:
    case OpKind::mark_bad:
    case OpKind::erase:
      return args.count(1, 1, "BLOCK") && args.block(0, op.block) ? 0 : kUsageError;
    case OpKind::program_ecc: {
      if (!args.count(2, 2, "PAGE FILE") || !args.page(0, op.page) ||
          !args.path(1, op.input_path)) {
        return kUsageError;
      }
      // Comes ahead of reading the file, since the page alone decides it.
      if (refused_boot(refuse_boot_page, op.page, name, error)) return kUsageError;
      const std::string more = "more than one page of " + std::to_string(pagesize);
      const int r = read_input(op, name, pagesize, more.c_str(), error);
      return r != 0 ? r : pad_input(op, name, pagesize, error);
    }
    case OpKind::read_ecc:
      if (!args.count(2, 2, "PAGE FILE") || !args.page(0, op.page) ||
          !args.path(1, op.output_path)) {
        return kUsageError;
      }
      op.output_size = pagesize;
      return 0;
    case OpKind::program_pages: {
      if (!args.count(2, 2, "START FILE") || !args.page(0, op.page) ||
          !args.path(1, op.input_path)) {
        return kUsageError;
      }
      if (refused_boot(refuse_boot_start, op.page, name, error)) return kUsageError;
      // No run takes more than the chip holds.
      const std::uint64_t chip_bytes = std::uint64_t{chip.pages()} * pagesize;
      // The product was taken in 64 bits; the cap makes the cast to size_t exact on a 32-bit host
      // as well.
      const std::size_t limit =
          static_cast<std::size_t>(std::min<std::uint64_t>(chip_bytes, SIZE_MAX - 1));
      const std::string more = "more than the chip's " + std::to_string(chip.pages()) +
                               " pages of " + std::to_string(pagesize) + " bytes";
      const int r = read_input(op, name, limit, more.c_str(), error);
      if (r != 0) return r;
      // Rounds up to whole pages: 5000 bytes in pages of 2048 are 2 and a rest, so 3. Adding
      // pagesize - 1 first could overflow near the top of size_t.
      const std::size_t count = op.input.size / pagesize + (op.input.size % pagesize != 0);
      op.count = static_cast<std::uint32_t>(count);
      // A run from page 0 writes the whole boot area, whatever the count.
      const std::size_t size =
          std::max<std::size_t>(count * pagesize, op.page == 0 ? kBootAreaBytes : 0);
      // An empty file has a count of 0 but still gets a buffer of one byte. Neither this nor the
      // boot area's minimum changes op.count, which stays the file's own number of pages.
      return pad_input(op, name, std::max<std::size_t>(size, 1), error);
    }
    case OpKind::read_pages: {
      if (!args.count(3, 3, "START COUNT FILE") || !args.page(0, op.page) ||
          !args.number(1, "count", chip.pages(), op.count) || !args.path(2, op.output_path)) {
        return kUsageError;
      }
      // On a 32-bit host the product can pass what memory addresses.
      const std::uint64_t bytes = std::uint64_t{op.count} * pagesize;
      if (bytes > SIZE_MAX) {
        error = name + ": " + std::to_string(op.count) + " pages of " + std::to_string(pagesize) +
                " bytes are more than this machine addresses";
        return kFailed;
      }
      op.output_size = static_cast<std::size_t>(bytes);
      return 0;
    }
  }
  // Reached only by a kind outside the enumeration, as each case above returns.
  return kUsageError;
}

}  // namespace

// Runs after an early refusal too, so each of these calls must accept a member that was never
// opened or filled.
PreparedOperation::~PreparedOperation() {
  front::input_free(input);
  front::output_abandon(output);
  front::product_end(product);
}

// opt.operation must hold a name, as it is dereferenced untested. The geometry comes before the
// arguments because the limits for pages and blocks are worked out from it.
int prepare_operation(const SimOptions& opt, PreparedOperation& op, std::string& error) {
  // Starts from the defaults on each call, so options of an earlier one in the same process do not
  // linger.
  set_default_geometry();
  apply(opt.driver);
  error = check_geometry();
  if (!error.empty()) return kUsageError;
  const std::string& name = *opt.operation;
  const Named* named = nullptr;
  for (const Named& n : kOperations) {
    if (name == n.name) named = &n;
  }
  if (named == nullptr) {
    error = "unknown operation '" + name + "' (see --help)";
    return kUsageError;
  }
  op.kind = named->kind;
  op.writes_chip = named->writes;
  return prepare(opt.chip, name, Args(opt.args, name, error), op, error);
}

// With no output path there is nothing to open, and that counts as success. Otherwise the driver's
// data goes to a memory buffer of output_size bytes, obtained here so that a lack of memory shows
// before the operation runs.
bool open_operation_output(PreparedOperation& op, std::string& error) {
  if (!op.output_path) return true;
  char why[front::kWhySize];
  bool open = false;
  if (op.product_to_stdout()) {
    open = front::product_begin(op.product, op.output, why, sizeof why);
  } else {
    open = front::output_open(op.output_path->c_str(), op.output, why, sizeof why);
  }
  if (!open || (op.output_bytes =
                    front::output_buffer(op.output, op.output_size, why, sizeof why)) == nullptr) {
    // Undoes both ways of opening, whichever was taken, and also an output that opened but got no
    // buffer.
    front::output_abandon(op.output);
    front::product_end(op.product);
    error = why;
    return false;
  }
  return true;
}

// The destructor ends the product again, so product_end has to bear a second call.
void end_operation_output(PreparedOperation& op) {
  front::product_end(op.product);
}

// Returns 1 only when the driver does not open. What the operation itself returns is printed and
// does not change the 0 at the end, so a caller that needs it must read the result line.
int run_operation(PreparedOperation& op) {
  if (nand_open() != 0) return 1;
  const std::size_t pagesize = static_cast<std::size_t>(nand_geometry.pagesize);
  // Parity takes 7 bytes for each 512 of the page. A page of 2048 has 4 steps and 28 bytes: with
  // eccpos 40 they end at 68, so a spare area of 64 bytes still gets a buffer of 68.
  const std::size_t steps = pagesize / 512;
  // Room for the whole spare area and every step's parity, wherever eccpos puts it.
  const std::size_t spare_size =
      std::max<std::size_t>(static_cast<std::size_t>(nand_geometry.oobsize),
                            static_cast<std::size_t>(nand_geometry.eccpos) + 7 * steps);
  long long result = 0;
  switch (op.kind) {
    case OpKind::read_id:
      result = nand_read_id();
      break;
    case OpKind::read_raw:
    case OpKind::read_raw_page: {
      const bool whole = op.kind == OpKind::read_raw_page;
      const std::size_t n = whole ? static_cast<std::size_t>(nand_stored_page_bytes()) : pagesize;
      // Starts as 0xFF, so bytes the driver does not fill read as erased flash and not as data.
      std::vector<std::uint8_t> page(n, 0xFF);
      if (whole) {
        // This call's outcome is not taken, so the result line shows 0 for read-raw-page.
        nand_read_raw_page(op.page, page.data());
      } else {
        result = nand_read_page_raw(page.data(), op.page);
      }
      if (op.output_bytes != nullptr) {
        std::memcpy(op.output_bytes, page.data(), n);
      } else {
        dump_hex(page.data(), static_cast<std::int32_t>(n));
      }
      break;
    }
    case OpKind::program_raw_page:
      result = nand_program_raw_page(op.page, op.input.data);
      break;
    case OpKind::read_spare: {
      // At least one byte keeps the pointer valid for a length of 0; the driver and the dump still
      // get the length asked for.
      std::vector<std::uint8_t> buf(std::max<std::uint32_t>(op.count, 1), 0xFF);
      result = nand_read_spare(buf.data(), static_cast<std::int32_t>(op.count), op.page);
      dump_hex(buf.data(), static_cast<std::int32_t>(op.count));
      break;
    }
    case OpKind::is_bad:
      result = nand_is_bad_block(op.block);
      break;
    case OpKind::mark_bad:
      result = nand_mark_block_bad(op.block);
      break;
    case OpKind::erase:
      result = nand_erase_block(op.block);
      break;
    case OpKind::bad_blocks:
      // op.block holds the count worked out in prepare, so the scan stops before it. Any nonzero
      // answer counts as bad, and the result is the number of such blocks.
      for (std::int32_t b = 0; b < op.block; ++b) {
        if (nand_is_bad_block(b) != 0) {
          std::printf("bad block %d\n", b);
          ++result;
        }
      }
      break;
    case OpKind::program_ecc: {
      // The spare bytes start as 0xFF, which programs nothing, so those the driver does not set
      // leave the chip's spare area as it was.
      std::vector<std::uint8_t> spare(spare_size, 0xFF);
      result = nand_program_page_ecc(op.input.data, spare.data(), op.page, nand_geometry.eccpos);
      break;
    }
    case OpKind::read_ecc: {
      std::vector<std::uint8_t> spare(spare_size, 0xFF);
      // Writes straight into the output's buffer, as read-pages does, so open_operation_output
      // must have succeeded before this.
      result = nand_read_page_ecc(op.output_bytes, spare.data(), op.page, nand_geometry.eccpos);
      break;
    }
    case OpKind::program_pages:
      result = nand_program_pages(op.input.data, op.page, op.count);
      break;
    case OpKind::read_pages:
      result = nand_read_pages(op.output_bytes, op.page, op.count);
      break;
  }
  std::printf("result: %lld\n", result);
  return 0;
}

}  // namespace sim
