// One driver operation from vandrel-sim's command line, run on the attached simulated chip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "front/files.h"
#include "front/product.h"
#include "simtool/options.h"

namespace sim {

enum class OpKind {
  read_id,
  read_raw,
  read_spare,
  is_bad,
  mark_bad,
  erase,
  bad_blocks,
  program_ecc,
  read_ecc,
  program_pages,
  read_pages,
  read_raw_page,
  program_raw_page,
};

// An operation whose arguments have been read and whose input, if any, is in memory.
struct PreparedOperation {
  PreparedOperation() = default;
  PreparedOperation(const PreparedOperation&) = delete;
  PreparedOperation& operator=(const PreparedOperation&) = delete;
  ~PreparedOperation();

  OpKind kind = OpKind::read_id;
  bool writes_chip = false;
  std::uint32_t page = 0;   // a page, a run's start
  std::uint32_t count = 0;  // pages of a run, bytes of a spare read
  std::int32_t block = 0;   // a block, or the blocks bad-blocks tests
  std::optional<std::string> input_path;
  std::optional<std::string> output_path;
  front::Input input;           // what a program takes, padded as the driver reads it
  std::size_t output_size = 0;  // bytes the output file gets
  front::Output output;
  std::uint8_t* output_bytes = nullptr;  // the output's memory, from output_buffer
  front::Product product;                // when the output is standard output

  bool product_to_stdout() const { return output_path && *output_path == "-"; }
};

// Sets the driver geometry, reads the operation's arguments against it and the chip, and reads
// its input FILE, before anything is touched. On a refusal returns 2 (usage) or 1 (a read or
// allocation failure) with `error` set; 0 when it may run.
int prepare_operation(const SimOptions& opt, PreparedOperation& op, std::string& error);
// Opens the output, if any, for the operation to write into. False with `error`. On standard
// output the product is kept apart: every other line goes to standard error until
// end_operation_output.
bool open_operation_output(PreparedOperation& op, std::string& error);
// After the output is committed: standard output is the process's own again.
void end_operation_output(PreparedOperation& op);
// Opens the driver on the attached SoC, runs the operation and prints "result: N". Returns
// the exit status; the output is left for the caller to commit.
int run_operation(PreparedOperation& op);

}  // namespace sim
