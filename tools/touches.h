// What an operation may program and erase on the chip, judged from its request, its own
// messages and its result, against the chip's record of the work it carried out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "nand/geometry.h"
#include "sim/nand_chip.h"

namespace vc {

using WorkLog = std::vector<sim::NandChip::Work>;

// What a run program or run read said about the blocks and steps it met.
struct RunReport {
  std::set<std::uint32_t> bad;         // "block N is bad!"
  std::vector<std::uint32_t> retired;  // "Skip a write fail block: N", in order
  // "Too many write fail blocks, giving up", a failure in the block a run began in mid-block,
  // which is not retired, or a ready timeout or line fault that stopped the run: the result is
  // the page that failed.
  bool gave_up = false;
  bool beyond = false;              // "Page N is beyond the chip"
  std::uint32_t uncorrectable = 0;  // steps reported uncorrectable, any page format
  std::uint32_t timeouts = 0;       // "--nand ready timeout!!"
  std::uint32_t boot_failures = 0;  // "program_nand_spl_page: ... failed to program!"
};
RunReport read_report(const std::string& out);

// "--Mark one BadBlock: N" lines of the erase command.
std::vector<std::uint32_t> erase_failures(const std::string& out);

struct Findings {
  std::uint64_t outside = 0;  // programs or erases that the request does not allow
  std::uint64_t doubles = 0;  // programs of a page already programmed since its last erase
  std::string first;          // the first finding, for a person
  void outside_touch(const std::string& what);
  void double_program(std::uint32_t page);
  bool clean() const { return outside == 0 && doubles == 0; }
};

// Pages programmed twice without an erase of their block in between. Retiring a block that
// will not erase marks it over its data: those marks are what the block needs, not counted.
void check_double_programs(const WorkLog& work, std::uint32_t chip_ppb, Findings& f);

// Nothing programmed or erased.
void check_untouched(const WorkLog& work, const char* op, Findings& f);

// The erase command of blocks start .. end - 1: only those, each at most once, nothing
// programmed.
void check_erase_range(std::int64_t start, std::int64_t end, std::uint32_t ppb, const WorkLog& work,
                       Findings& f);

// Marks of block `block` only (programs inside it, of the spare area alone when the chip's
// page layout is the driver's), nothing erased.
void check_block_marks(std::uint32_t block, std::uint32_t ppb, bool spare_only, const WorkLog& work,
                       Findings& f);

// A run program of `count` pages from `start` that returned `result`, on a chip whose
// geometry is the driver's: the boot area when it starts at page 0; otherwise pages from
// `start` on, ascending, passing over the blocks it reported bad, never past its result; the
// erase and the marks of each block it reported retired, after a program there that failed
// (or that a chip never ready for it may have failed).
void check_program_run(const NandGeometry& g, std::uint32_t start, std::uint32_t count,
                       std::uint32_t result, const RunReport& report, const WorkLog& work,
                       Findings& f);

}  // namespace vc
