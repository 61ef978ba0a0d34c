// Runs a command's main function in-process, as the shell would call it, and keeps what it
// printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {

// vandrel-sim's last line after a --nand run that went ahead on a chip in memory.
inline constexpr char kInMemory[] =
    "vandrel-sim: --nand without --image: the chip was held in memory and is kept nowhere "
    "(--image FILE keeps it)\n";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// main_fn(argc, argv) with argv = {program, args...}.
template <typename Main>
Outcome run_command(Main main_fn, const char* program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome r{};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.status = main_fn(static_cast<int>(args.size()), argv.data());
  r.err = ::testing::internal::GetCapturedStderr();
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace vt
