// The primitives every chip operation is written in: chip enable, command and address
// cycles, the ready wait, the status byte, and the block erase.
#pragma once

#include <cstdint>

// Polls of the ready line before phase 2 of a wait gives up on a chip that stays busy, and
// those phase 1 gives the chip to turn busy.
inline constexpr std::int32_t kReadyPollLimit = 10'000'000;
inline constexpr std::int32_t kBusyPollLimit = 1001;

// Every ready wait that gave up on a chip that stayed busy, counted since a tool last reset it
// (the waits never do): a tool tells a line stuck busy from a failed operation by it.
// With the ready-bit check on, also every wait after which the status byte still said busy:
// a line that reads ready while the chip works is at fault, and nothing it said can be trusted.
// With it on too, every program, erase or mark whose status said the chip is write-protected
// (bit 7 clear): nothing was carried out, and nothing the tools could do changes that.
struct WaitStats {
  std::uint32_t timeouts;
  std::uint32_t line_faults;
  std::uint32_t write_protected;
};
extern WaitStats nand_wait_stats;
// Waits that failed either way: a tool stops on the first.
inline std::uint32_t nand_wait_faults() {
  return nand_wait_stats.timeouts + nand_wait_stats.line_faults + nand_wait_stats.write_protected;
}

// Off by default. On: after the ready wait of a program, an erase or a mark, the status byte's
// ready bit must say ready too; when it says busy the operation fails and the fault is counted
// in nand_wait_stats.line_faults. The tools turn it on; the erase command keeps the line alone.
extern bool nand_check_ready_bit;
// The check on one status byte read after a wait that ended with the line `line_ready`: false
// (counted) when the line said ready and the byte says busy, with the check on.
[[nodiscard]] bool nand_status_agrees(bool line_ready, std::uint8_t status);

// The gaps a chip's timing asks between cycles, ns, that the controller's own strobe timing
// does not give: from a busy-starting cycle to the first poll of the ready line (tWB), from
// ready to the first data read (tRR), from a command or address to the first data read
// (tWHR), from a program's address to its data (tADL), from a data read to the next command
// (tRHW), from a change of column to its data (tCCS). Waited out with delay_ns, never by
// register accesses. Mode 0's until a parameter page that advertises a faster mode is read.
struct NandTimings {
  std::uint32_t twb, trr, twhr, tadl, trhw, tccs;
};
extern NandTimings nand_timings;
// Takes the fastest asynchronous mode of a parameter page's bit field (bit N: mode N, 0 to 5)
// and its tCCS (0: mode 0's 500 ns).
void nand_take_timing_modes(std::uint16_t modes, std::uint16_t tccs_ns);
// Set by every data read: the next command waits tRHW first.
extern bool nand_read_last;

// Sets and clears the EMC chip enable (bits 0-1 of +0x50, read-modify-write).
int nand_select();
int nand_deselect();
void nand_cmd(std::uint8_t command);
void nand_addr(std::uint8_t address);
// One address cycle on 512-byte pages, two otherwise, low byte first.
void nand_column(std::uint32_t column);
// The spare area's first column: bytes on an 8-bit bus, 16-bit words otherwise.
std::uint32_t nand_spare_column();
// `row` address cycles of the page number, low byte first (zeros past its four bytes), and
// never more than kMaxRowCycles.
inline constexpr std::int32_t kMaxRowCycles = 8;
void nand_row(std::uint32_t page);
// Starts a page read: `first` (0x00, or 0x50 for the spare area of 512-byte pages), column and
// row cycles, then 0x30 unless pages are 512 bytes.
void nand_read_cycles(std::uint8_t first, std::uint32_t column, std::uint32_t page);
// Starts a page program: on 512-byte pages `pointer` first (0x00 for the main area, 0x50 for
// the spare area, where the column then counts), then 0x80, column and row cycles.
void nand_program_begin(std::uint8_t pointer, std::uint32_t column, std::uint32_t page);
// Ends a page program: 0x10, the ready wait and the status. True when the chip became ready
// and reported success.
[[nodiscard]] bool nand_program_end();
// Waits for the chip to go busy (bounded, with a message when it never does) and then ready
// again. False when the chip never became ready.
bool nand_wait_ready();
// The same two phases for a command the chip may not know (an identification probe): a chip
// that never turns busy is no fault and prints nothing. False when it never became ready.
bool nand_wait_ready_quiet();
// Waits only while the chip is busy: for a chip that may still be finishing earlier work.
// False when it never became ready.
bool nand_wait_idle();
[[nodiscard]] std::uint8_t nand_read_status();
// 0 when the chip erased the block, 1 when it reported failure or never became ready.
[[nodiscard]] int nand_erase_block(std::int32_t block);
