/*
 * Records timer lateness per pump into running figures and a histogram, and appends snapshots of
 * several pumps as JSON lines to a file.
 */
#include "desk/core/pump_lateness.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace tav {

void PumpLateness::fired(double due) {
  // Clamped at zero, so a turn that fires early adds 0 ms and never lowers the total.
  const double late_ms = std::max(0.0, (clock_.now() - due) * 1000.0);
  ++figures_.turns;
  figures_.total_ms += late_ms;
  figures_.max_ms = std::max(figures_.max_ms, late_ms);
  // upper_bound finds the first bound above the lateness, so bounds are exclusive. 1.0 ms lands in
  // index 1, "1-2", 0.4 ms in index 0, and 600 ms past every bound in index 10, "500+".
  const auto bucket = std::upper_bound(kBucketUpperMs.begin(), kBucketUpperMs.end(), late_ms) - kBucketUpperMs.begin();
  ++figures_.histogram[static_cast<std::size_t>(bucket)];
}

// Hands back the figures and leaves zeros behind, so each call covers only the turns since the
// previous call.
PumpLateness::Figures PumpLateness::take() { return std::exchange(figures_, Figures{}); }

Json PumpLateness::to_json(const Figures& figures) {
  Json histogram = Json::object();
  double low = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    char name[32];
    if (i < kBucketUpperMs.size()) {
      // %g drops trailing zeros, giving names such as "0-1" and "200-500".
      std::snprintf(name, sizeof name, "%g-%g", low, kBucketUpperMs[i]);
      low = kBucketUpperMs[i];
    } else {
      std::snprintf(name, sizeof name, "%g+", low);
    }
    histogram[name] = figures.histogram[i];
  }
  // With no turns the mean is 0 rather than a division by zero.
  const double mean = figures.turns == 0 ? 0.0 : figures.total_ms / static_cast<double>(figures.turns);
  return Json{{"turns", figures.turns}, {"max_ms", figures.max_ms}, {"mean_ms", mean}, {"histogram", histogram}};
}

bool PumpLatenessLog::write() {
  Json pumps = Json::object();
  // Each pump is reset before the file is opened, so a failed write still loses that interval's
  // counts.
  for (auto& [name, pump] : pumps_) pumps[name] = PumpLateness::to_json(pump->take());
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  out << compact_json(Json{{"time", clock_.now()}, {"pumps", std::move(pumps)}}) << '\n';
  return static_cast<bool>(out.flush());
}

}  // namespace tav
