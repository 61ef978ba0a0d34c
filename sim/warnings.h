// Named warnings of the device models: an access or a cycle the real block would not expect
// is recorded, said in words, and the model carries on, as an emulator's device logs a guest
// error. Tests and fuzzers fail on any.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Soc;

// Appends `what` to a device's warnings; past a thousand they are not kept (nor made), so a
// driver looping on a bad access cannot grow the list without bound nor spend its time there.
void warn(std::vector<std::string>& warnings, std::string_view what);

// An access to an offset the device does not implement, or of a width it does not take:
// "read of +0x54 (width 2) is not modelled". The access has no effect; a read returns 0.
std::uint32_t bad_access(std::vector<std::string>& warnings, const char* what, std::uint32_t offset,
                         int width);
// The accesses bad_access has refused in this process, on every SoC: for a harness that
// cannot reach the SoC a run made (the tool fuzzer runs vandrel-sim whole).
std::uint64_t bad_accesses();

// Every device's warnings, each prefixed with the device's name ("EMC: write of ..."). With
// `chip` false only the register devices': the chip's speak of cycles, which a driver told
// another geometry than the chip's own makes by design.
std::vector<std::string> warnings_of(const Soc& soc, bool chip = true);

}  // namespace sim
