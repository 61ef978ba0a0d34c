#include "simtool/ops.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "cmd/defaults.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/page.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "nand/run/run.h"

namespace sim {

namespace {

constexpr int kUsageError = 2;
constexpr std::int64_t kBootAreaBytes = 8192;

// What an operation needs once its arguments are read: the call, and its result.
using Call = std::function<long long()>;

struct Refusal {
  std::string text;
};

std::int64_t row_page_limit() {
  return std::int64_t{1} << (8 * nand_geometry.row);
}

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

class Args {
 public:
  Args(const std::vector<std::string>& a, const std::string& op) : a_(a), op_(op) {}

  void count(std::size_t lo, std::size_t hi, const char* usage) const {
    if (a_.size() < lo || a_.size() > hi) throw Refusal{op_ + ": usage: " + op_ + " " + usage};
  }
  std::size_t size() const { return a_.size(); }
  const std::string& text(std::size_t i) const { return a_[i]; }

  // A page the row cycles carry: a larger one would reach the chip cut, as another page.
  std::uint32_t page(std::size_t i) const {
    std::int64_t v = 0;
    if (!parse_int(a_[i], 0, row_page_limit() - 1, v)) {
      throw Refusal{op_ + ": page '" + a_[i] + "' must be from 0 to " +
                    std::to_string(row_page_limit() - 1) + " (" +
                    std::to_string(nand_geometry.row) + " row bytes)"};
    }
    return static_cast<std::uint32_t>(v);
  }
  // A block all of whose pages the row cycles carry.
  std::int32_t block(std::size_t i) const {
    const std::int64_t last = row_page_limit() / nand_geometry.ppb - 1;
    std::int64_t v = 0;
    if (!parse_int(a_[i], 0, std::min<std::int64_t>(last, INT32_MAX), v)) {
      throw Refusal{op_ + ": block '" + a_[i] + "' must be from 0 to " + std::to_string(last) +
                    " (" + std::to_string(nand_geometry.row) + " row bytes, " +
                    std::to_string(nand_geometry.ppb) + " pages a block)"};
    }
    return static_cast<std::int32_t>(v);
  }
  std::uint32_t number(std::size_t i, const char* what, std::int64_t hi) const {
    std::int64_t v = 0;
    if (!parse_int(a_[i], 0, hi, v)) {
      throw Refusal{op_ + ": " + what + " '" + a_[i] + "' must be from 0 to " + std::to_string(hi)};
    }
    return static_cast<std::uint32_t>(v);
  }

 private:
  const std::vector<std::string>& a_;
  const std::string& op_;
};

std::vector<std::uint8_t> read_file(const std::string& op, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refusal{op + ": cannot read " + path + ": " + std::strerror(errno)};
  return {std::istreambuf_iterator<char>(in), {}};
}

// Output files are written after the operation; refused up front when they cannot be opened.
std::FILE* open_output(const std::string& op, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw Refusal{op + ": cannot write " + path + ": " + std::strerror(errno)};
  return f;
}

Call prepare(const ChipGeometry& chip, const std::string& op, const Args& args,
             PreparedOperation& output) {
  const std::size_t pagesize = static_cast<std::size_t>(nand_geometry.pagesize);
  const std::size_t steps = pagesize / 512;
  if (op == "read-id") {
    args.count(0, 0, "");
    return [] { return static_cast<long long>(nand_read_id()); };
  }
  if (op == "read-raw") {
    args.count(1, 2, "PAGE [FILE]");
    const std::uint32_t page = args.page(0);
    output.bytes.assign(pagesize, 0xFF);
    if (args.size() == 2) output.file = open_output(op, args.text(1));
    const bool to_file = output.file != nullptr;
    return [page, to_file, &output] {
      const int r = nand_read_page_raw(output.bytes.data(), page);
      if (!to_file) dump_hex(output.bytes.data(), static_cast<std::int32_t>(output.bytes.size()));
      return static_cast<long long>(r);
    };
  }
  if (op == "read-spare") {
    args.count(2, 2, "PAGE LEN");
    const std::uint32_t page = args.page(0);
    const std::uint32_t len = args.number(1, "length", 65536);
    return [page, len] {
      std::vector<std::uint8_t> buf(len, 0xFF);
      const int r = nand_read_spare(buf.data(), static_cast<std::int32_t>(len), page);
      dump_hex(buf.data(), static_cast<std::int32_t>(len));
      return static_cast<long long>(r);
    };
  }
  if (op == "is-bad" || op == "mark-bad" || op == "erase") {
    args.count(1, 1, "BLOCK");
    const std::int32_t block = args.block(0);
    if (op == "is-bad") return [block] { return static_cast<long long>(nand_is_bad_block(block)); };
    if (op == "mark-bad") {
      return [block] { return static_cast<long long>(nand_mark_block_bad(block)); };
    }
    return [block] { return static_cast<long long>(nand_erase_block(block)); };
  }
  if (op == "bad-blocks") {
    args.count(0, 0, "");
    const std::int64_t chip_pages = chip.pages();
    const std::int64_t pages = std::min(chip_pages, row_page_limit());
    const std::int32_t blocks = static_cast<std::int32_t>(pages / nand_geometry.ppb);
    return [blocks] {
      long long bad = 0;
      for (std::int32_t b = 0; b < blocks; ++b) {
        if (nand_is_bad_block(b) != 0) {
          std::printf("bad block %d\n", b);
          ++bad;
        }
      }
      return bad;
    };
  }
  if (op == "program-ecc") {
    args.count(2, 2, "PAGE FILE");
    const std::uint32_t page = args.page(0);
    std::vector<std::uint8_t> data = read_file(op, args.text(1));
    if (data.size() > pagesize) {
      throw Refusal{op + ": " + args.text(1) + " holds " + std::to_string(data.size()) +
                    " bytes, more than one page of " + std::to_string(pagesize)};
    }
    data.resize(pagesize, 0xFF);
    // Room for the whole spare area and every step's parity, wherever eccpos puts it.
    const std::size_t spare_size =
        std::max<std::size_t>(static_cast<std::size_t>(nand_geometry.oobsize),
                              static_cast<std::size_t>(nand_geometry.eccpos) + 7 * steps);
    return [page, data = std::move(data), spare_size] {
      std::vector<std::uint8_t> spare(spare_size, 0xFF);
      return static_cast<long long>(
          nand_program_page_ecc(data.data(), spare.data(), page, nand_geometry.eccpos));
    };
  }
  if (op == "read-ecc") {
    args.count(2, 2, "PAGE FILE");
    const std::uint32_t page = args.page(0);
    output.file = open_output(op, args.text(1));
    output.bytes.assign(pagesize, 0xFF);
    const std::size_t spare_size =
        std::max<std::size_t>(static_cast<std::size_t>(nand_geometry.oobsize),
                              static_cast<std::size_t>(nand_geometry.eccpos) + 7 * steps);
    return [page, spare_size, &output] {
      std::vector<std::uint8_t> spare(spare_size, 0xFF);
      return static_cast<long long>(
          nand_read_page_ecc(output.bytes.data(), spare.data(), page, nand_geometry.eccpos));
    };
  }
  if (op == "program-pages") {
    args.count(2, 2, "START FILE");
    const std::uint32_t start = args.page(0);
    std::vector<std::uint8_t> data = read_file(op, args.text(1));
    const std::size_t count = (data.size() + pagesize - 1) / pagesize;
    // A run from page 0 writes the whole boot area, whatever the count.
    const std::size_t size = std::max<std::size_t>(
        count * pagesize, start == 0 ? static_cast<std::size_t>(kBootAreaBytes) : 0);
    data.resize(size, 0xFF);
    return [start, count, data = std::move(data)] {
      return static_cast<long long>(
          nand_program_pages(data.data(), start, static_cast<std::uint32_t>(count)));
    };
  }
  if (op == "read-pages") {
    args.count(3, 3, "START COUNT FILE");
    const std::uint32_t start = args.page(0);
    const std::uint64_t chip_bytes = std::uint64_t{chip.pages()} * pagesize;
    const std::uint32_t count =
        args.number(1, "count", static_cast<std::int64_t>(chip_bytes / pagesize));
    output.file = open_output(op, args.text(2));
    output.bytes.assign(std::size_t{count} * pagesize, 0xFF);
    return [start, count, &output] {
      return static_cast<long long>(nand_read_pages(output.bytes.data(), start, count));
    };
  }
  throw Refusal{"unknown operation '" + op + "' (see --help)"};
}

}  // namespace

PreparedOperation::~PreparedOperation() {
  if (file == nullptr) return;
  if (ran) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

bool prepare_operation(const SimOptions& opt, PreparedOperation& op, std::string& error) {
  set_default_geometry();
  apply(opt.driver);
  error = check_geometry();
  if (!error.empty()) return false;
  try {
    op.call = prepare(opt.chip, opt.operation, Args(opt.args, opt.operation), op);
  } catch (const Refusal& r) {
    error = r.text;
    return false;
  }
  return true;
}

int run_operation(PreparedOperation& op) {
  if (nand_open() != 0) return 1;
  const long long result = op.call();
  op.ran = true;
  std::printf("result: %lld\n", result);
  return 0;
}

}  // namespace sim
