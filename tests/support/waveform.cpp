/*
 * Parses a VCD or a sigrok CSV into rows of line levels, then finds bus events by comparing each
 * row with the one before. Both readers fill the same Waveform, so latched() and busy_periods()
 * work on either. Lines are looked up by name, and a missing one gives an empty result.
 */
#include "tests/support/waveform.h"

#include <map>
#include <sstream>

namespace vt {

int Waveform::column(const std::string& name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

Waveform read_vcd(const std::string& text) {
  Waveform w;
  std::map<std::string, int> ids;
  std::istringstream in(text);
  std::string token;
  std::vector<bool> levels;
  std::uint64_t t = 0;
  bool stamped = false;
  while (in >> token) {
    if (token == "$var") {
      std::string type, width, id, name, end;
      in >> type >> width >> id >> name >> end;
      ids[id] = static_cast<int>(w.names.size());
      w.names.push_back(name);
      levels.push_back(false);
    } else if (token[0] == '#') {
      // A row is stored only when the next stamp comes, so changes at one time share a row: "#0 1!
      // #50 0!" gives high at 0 and low at 50. The last row is stored after the loop.
      if (stamped) w.rows.push_back({t, levels});
      t = std::stoull(token.substr(1));
      stamped = true;
    } else if ((token[0] == '0' || token[0] == '1') && ids.count(token.substr(1)) != 0) {
      levels[static_cast<std::size_t>(ids[token.substr(1)])] = token[0] == '1';
    }
  }
  if (stamped) w.rows.push_back({t, levels});
  return w;
}

Waveform read_sigrok_csv(const std::string& text, std::uint64_t sample_ns) {
  Waveform w;
  std::istringstream in(text);
  std::string line;
  std::uint64_t n = 0;
  while (std::getline(in, line)) {
    // The first line left after these is the header; data lines count from 0, so with 10 ns
    // samples the third is at 20.
    if (line.empty() || line[0] == ';' || line.rfind("META", 0) == 0) continue;
    std::istringstream cells(line);
    std::string cell;
    if (w.names.empty()) {
      while (std::getline(cells, cell, ',')) w.names.push_back(cell);
      continue;
    }
    Waveform::Row row{n++ * sample_ns, {}};
    while (std::getline(cells, cell, ',')) row.levels.push_back(cell == "1");
    w.rows.push_back(std::move(row));
  }
  return w;
}

std::vector<std::uint8_t> latched(const Waveform& w, const char* latch) {
  std::vector<std::uint8_t> out;
  const int we = w.column("WE_n"), on = w.column(latch), io0 = w.column("IO0");
  if (we < 0 || on < 0 || io0 < 0) return out;
  for (std::size_t i = 1; i < w.rows.size(); ++i) {
    const Waveform::Row& before = w.rows[i - 1];
    // The byte is taken from the row before WE_n rises, as the other lines may change in the same
    // row as the edge. IO0 to IO7 must be neighbouring columns in that order; IO0 and IO2 high
    // give 0x05.
    if (before.levels[we] || !w.rows[i].levels[we] || !before.levels[on]) continue;
    std::uint8_t b = 0;
    for (int bit = 0; bit < 8; ++bit) b |= before.levels[io0 + bit] ? 1u << bit : 0;
    out.push_back(b);
  }
  return out;
}

std::vector<BusyPeriod> busy_periods(const Waveform& w) {
  std::vector<BusyPeriod> out;
  const int rb = w.column("RB_n"), we = w.column("WE_n"), cle = w.column("CLE");
  const int io0 = w.column("IO0");
  if (rb < 0 || we < 0 || cle < 0 || io0 < 0) return out;
  int command = -1;
  for (std::size_t i = 1; i < w.rows.size(); ++i) {
    const Waveform::Row& before = w.rows[i - 1];
    const Waveform::Row& now = w.rows[i];
    if (!before.levels[we] && now.levels[we] && before.levels[cle]) {
      // Clears the -1 first, whose set bits would survive the OR.
      command = 0;
      for (int bit = 0; bit < 8; ++bit) command |= before.levels[io0 + bit] ? 1 << bit : 0;
    }
    // Comes after the latch above, so a command strobed in the same row as the fall is the one
    // recorded. A period still open at the last row keeps end 0.
    if (before.levels[rb] && !now.levels[rb]) out.push_back({now.t, 0, command});
    if (!before.levels[rb] && now.levels[rb] && !out.empty()) out.back().end = now.t;
  }
  return out;
}

}  // namespace vt
