// vandrel_main on a simulated chip with any argument list (the input's NUL-separated pieces):
// it returns 0 or 2 as the refusal rules say, touches nothing when it refuses, and erases
// exactly the blocks start .. start + count - 1 that the arguments name, in order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmd/args.h"
#include "cmd/vandrel_main.h"
#include "fuzz/quiet.h"
#include "sim/soc.h"

namespace {

// An accepted range longer than this is not run: erasing it is right but slow, and its first
// and last blocks are the same arithmetic as a short range's.
constexpr std::int64_t kMaxBlocks = 4096;
constexpr std::size_t kMaxArgs = 8;

[[noreturn]] void finding(const std::string& what) {
  vf::finding("main_fuzz", what);
}

struct Request {
  bool usage = false;
  bool refused = false;
  std::int64_t start = 0, end = 0;  // blocks to erase: start .. end - 1
  std::int64_t ppb = 64, row = 3;
};

// Wholly one number, written out apart from the command's reader: "0x" and one to eight
// digits 0-9/a-f; or optional white space, an optional sign and decimal digits that stay
// within the 32-bit signed range.
bool one_number(const std::string& t) {
  if (t.size() >= 2 && t[0] == '0' && t[1] == 'x') {
    const std::string digits = t.substr(2);
    return !digits.empty() && digits.size() <= 8 &&
           digits.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
  std::size_t i = t.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return false;
  const bool negative = t[i] == '-';
  if (t[i] == '+' || t[i] == '-') ++i;
  std::string digits = t.substr(i);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > 10) return false;
  const long long value = std::stoll(digits);
  return value <= (negative ? 2147483648LL : 2147483647LL);
}

// The refusal rules, from the command's documented behaviour.
Request expected(const std::vector<std::string>& args) {
  Request r;
  const std::size_t argc = args.size() + 1;
  if (argc < 3 || argc > 6) {
    r.usage = true;
    return r;
  }
  for (const std::string& a : args) {
    if (!one_number(a)) {
      r.refused = true;
      return r;
    }
  }
  const std::int64_t start = parse_number(args[0].c_str());
  const std::int64_t count = parse_number(args[1].c_str());
  std::int64_t pagesize = 2048;
  if (argc > 3) pagesize = parse_number(args[2].c_str());
  if (argc > 4) r.ppb = parse_number(args[3].c_str());
  if (argc > 5) r.row = parse_number(args[4].c_str());
  // 32-bit wrapping end.
  std::int64_t end = (start + count) & 0xFFFFFFFFLL;
  if (end >= 0x80000000LL) end -= 0x100000000LL;
  r.start = start;
  r.end = end > start ? end : start;
  r.refused = start < 0 || r.ppb <= 0 || r.row < 1 || r.row > 4 || pagesize <= 0 ||
              pagesize % 512 != 0 ||
              (r.end > r.start && (r.end - 1) * r.ppb >= (1LL << (8 * r.row)));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vf::silence_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    std::size_t at = 0;
    while (at <= size && args.size() < kMaxArgs) {
      const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data + at, 0, size - at));
      const std::size_t end = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
      args.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
      at = end + 1;
    }
  }
  const Request want = expected(args);
  if (!want.usage && !want.refused && want.end - want.start > kMaxBlocks) return -1;

  // A small chip of four row cycles, so the whole page number sent arrives; the erased
  // page is read off the bus and judged with the driver's geometry.
  sim::Soc soc(sim::ChipGeometry{
      .pagesize = 2048, .oobsize = 64, .ppb = 4, .blocks = 64, .bus = 16, .row_cycles = 4});
  soc.chip.log_work = true;
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("vandrel"));
  for (const std::string& a : args) {
    // Each argument in a buffer of exactly its size, so a reader that looks past it is caught.
    storage.push_back(std::make_unique<char[]>(a.size() + 1));
    std::memcpy(storage.back().get(), a.c_str(), a.size() + 1);
    argv.push_back(storage.back().get());
  }
  argv.push_back(nullptr);
  const int status = vandrel_main(static_cast<int>(args.size() + 1), argv.data());

  char text[160];
  if (want.usage || want.refused) {
    const int want_status = want.usage ? 0 : 2;
    if (status != want_status || soc.maps != 0 || !soc.trace.entries().empty()) {
      std::snprintf(text, sizeof text, "status %d (expected %d), %d mappings, %zu accesses", status,
                    want_status, soc.maps, soc.trace.entries().size());
      finding(text);
    }
    return 0;
  }
  if (status != 0) finding("status " + std::to_string(status) + " for an accepted range");

  // Every erase on the bus: 0x60, the row bytes, 0xD0.
  std::vector<std::int64_t> erased;
  std::vector<std::uint8_t> rows;
  bool in_erase = false;
  for (const sim::Cycle& c : sim::chip_cycles(soc.trace.entries())) {
    if (c.kind == sim::CycleKind::Cmd && c.value == 0x60) {
      in_erase = true;
      rows.clear();
    } else if (in_erase && c.kind == sim::CycleKind::Addr) {
      for (std::uint64_t i = 0; i < c.count; ++i)
        rows.push_back(static_cast<std::uint8_t>(c.value));
    } else if (in_erase && c.kind == sim::CycleKind::Cmd && c.value == 0xD0) {
      in_erase = false;
      if (rows.size() != static_cast<std::size_t>(want.row)) {
        finding(std::to_string(rows.size()) + " row bytes for " + std::to_string(want.row));
      }
      std::int64_t page = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) page |= std::int64_t{rows[i]} << (8 * i);
      if (page % want.ppb != 0)
        finding("erase at page " + std::to_string(page) + ", not a block start");
      erased.push_back(page / want.ppb);
    } else if (in_erase) {
      finding("an erase sequence broken by another cycle");
    }
  }
  if (static_cast<std::int64_t>(erased.size()) != want.end - want.start) {
    finding(std::to_string(erased.size()) + " erases for " + std::to_string(want.end - want.start) +
            " blocks");
  }
  for (std::size_t i = 0; i < erased.size(); ++i) {
    if (erased[i] != want.start + static_cast<std::int64_t>(i)) {
      finding("erase " + std::to_string(i) + " of block " + std::to_string(erased[i]) +
              ", the range starts at " + std::to_string(want.start));
    }
  }
  // The chip's own record: as many erases, and no program.
  std::size_t chip_erases = 0;
  for (const sim::NandChip::Work& w : soc.chip.work_log) {
    if (!w.erase) finding("a program of page " + std::to_string(w.page));
    ++chip_erases;
  }
  if (chip_erases != erased.size()) finding("the chip carried out another number of erases");
  return 0;
}
