// Simulator backend of the driver's two hardware seams: accesses go to the attached Soc.
#include <new>

#include "nand/hw/devmem.h"
#include "nand/hw/regs.h"
#include "sim/soc.h"

namespace {

// The tag that Soc::map placed at the start of the window.
const sim::WindowTag& tag_of(Window w) {
  // The tag is an object built in the window's own memory, so launder is needed to reach it
  // through a pointer of another type. There is no null check: w must be a window that mapped
  // successfully.
  return *std::launder(reinterpret_cast<const sim::WindowTag*>(w));
}

// The tag names both the Soc and the device, so an access needs no lookup of the attached Soc.
std::uint32_t bus_read(Window w, std::uint32_t offset, int width) {
  const sim::WindowTag& t = tag_of(w);
  ++t.soc->seam_calls;
  return t.soc->read(t.dev, offset, width);
}

void bus_write(Window w, std::uint32_t offset, int width, std::uint32_t value) {
  const sim::WindowTag& t = tag_of(w);
  ++t.soc->seam_calls;
  t.soc->write(t.dev, offset, width, value);
}

// A burst adds one to seam_calls whatever n is: 2048 bytes count the same as a single read8.
void bus_read_rep(Window w, std::uint32_t offset, int width, std::uint8_t* bytes, std::int32_t n) {
  const sim::WindowTag& t = tag_of(w);
  ++t.soc->seam_calls;
  t.soc->read_rep(t.dev, offset, width, bytes, n);
}

void bus_write_rep(Window w, std::uint32_t offset, int width, const std::uint8_t* bytes,
                   std::int32_t n) {
  const sim::WindowTag& t = tag_of(w);
  ++t.soc->seam_calls;
  t.soc->write_rep(t.dev, offset, width, bytes, n);
}

// Every successful open returns this same number, so two opens cannot be told apart by descriptor.
constexpr int kSimFd = 3;

}  // namespace

// The width passed down is in bytes: 1, 2 or 4.
std::uint8_t read8(Window w, std::uint32_t offset) {
  return static_cast<std::uint8_t>(bus_read(w, offset, 1));
}
std::uint16_t read16(Window w, std::uint32_t offset) {
  return static_cast<std::uint16_t>(bus_read(w, offset, 2));
}
std::uint32_t read32(Window w, std::uint32_t offset) {
  return bus_read(w, offset, 4);
}
void write8(Window w, std::uint32_t offset, std::uint8_t value) {
  bus_write(w, offset, 1, value);
}
void write16(Window w, std::uint32_t offset, std::uint16_t value) {
  bus_write(w, offset, 2, value);
}
void write32(Window w, std::uint32_t offset, std::uint32_t value) {
  bus_write(w, offset, 4, value);
}

void read8_rep(Window w, std::uint32_t offset, std::uint8_t* bytes, std::int32_t n) {
  bus_read_rep(w, offset, 1, bytes, n);
}
void read16_rep(Window w, std::uint32_t offset, std::uint8_t* bytes, std::int32_t n) {
  bus_read_rep(w, offset, 2, bytes, n);
}
void write8_rep(Window w, std::uint32_t offset, const std::uint8_t* bytes, std::int32_t n) {
  bus_write_rep(w, offset, 1, bytes, n);
}
void write16_rep(Window w, std::uint32_t offset, const std::uint8_t* bytes, std::int32_t n) {
  bus_write_rep(w, offset, 2, bytes, n);
}

// The polling loop runs inside the Soc, so the whole wait is one seam call, not one per poll.
std::int32_t poll32(Window w, std::uint32_t offset, std::uint32_t mask, std::uint32_t want,
                    std::int32_t max_polls) {
  const sim::WindowTag& t = tag_of(w);
  ++t.soc->seam_calls;
  return t.soc->poll32(t.dev, offset, mask, want, max_polls);
}

// A delay carries no window, so it goes to the attached Soc, and does nothing when there is none.
void delay_ns(std::uint32_t ns) {
  sim::Soc* soc = sim::attached();
  if (soc == nullptr) return;
  ++soc->seam_calls;
  soc->delay(ns);
}

int devmem_open() {
  sim::Soc* soc = sim::attached();
  if (soc == nullptr || soc->fail_open) return -1;
  if (soc->before_open) {
    // The hook is moved out and cleared before it runs, so it fires for one open only and may
    // install a successor. A false result fails this open, uncounted.
    const std::function<bool()> once = std::move(soc->before_open);
    soc->before_open = nullptr;
    if (!once()) return -1;
  }
  ++soc->open_count;
  return kSimFd;
}

Window devmem_map(int fd, std::uint32_t phys) {
  sim::Soc* soc = sim::attached();
  if (soc == nullptr || fd != kSimFd) return nullptr;
  return soc->map(phys);
}

// Closing the -1 of a failed open is not counted.
void devmem_close(int fd) {
  sim::Soc* soc = sim::attached();
  if (soc != nullptr && fd == kSimFd) ++soc->close_count;
}
