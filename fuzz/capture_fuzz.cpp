// The capture reader of vandrel-sim --chip-from, and the board's reader of a backup's record,
// with any text. Oracle: a text it takes gives a capture of the shape the chip builder relies
// on (a parameter page of 256 bytes that checks, or none); one either refuses says why in one
// line; the sanitizers and libFuzzer's limits do the rest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "front/chip_record.h"
#include "fuzz/quiet.h"
#include "sim/nand_chip.h"
#include "simtool/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > sim::kMaxCaptureBytes) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The board's reader of a backup's record, on the same text: one line when it refuses.
  front::ChipRecord record;
  char why[256] = "";
  if (!front::read_chip_record(text.data(), text.size(), record, why, sizeof why) &&
      (why[0] == '\0' || std::string(why).find('\n') != std::string::npos)) {
    vf::finding("capture_fuzz",
                std::string("a record refused without its one line: '") + why + "'");
  }
  sim::Capture capture;
  std::string error;
  if (!sim::parse_capture(text, capture, error)) {
    if (error.empty() || error.find('\n') != std::string::npos) {
      vf::finding("capture_fuzz", "a refusal without its one line: '" + error + "'");
    }
    return 0;
  }
  if (!error.empty()) vf::finding("capture_fuzz", "taken, with an error: " + error);
  const std::vector<std::uint8_t>& page = capture.parameter_page;
  if (!page.empty()) {
    if (page.size() != 256) vf::finding("capture_fuzz", "a parameter page not of 256 bytes");
    const std::uint16_t crc = sim::parameter_page_crc(page.data(), 254);
    if (page[254] != (crc & 0xFF) || page[255] != crc >> 8) {
      vf::finding("capture_fuzz", "a parameter page whose CRC does not check");
    }
  }
  return 0;
}
