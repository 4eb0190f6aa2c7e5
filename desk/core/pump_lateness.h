#pragma once
// How late the UI thread's timer turns run against when they were due. A turn that fires late
// shows that the thread was busy with something else just then, so the figures show the longest
// stalls without timing every piece of work. One clock read when a turn is armed and one when it
// fires; nothing is allocated.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/json_store.h"
#include "desk/core/ports.h"

namespace tav {

class PumpLateness {
 public:
  // Upper bounds (exclusive) of the histogram's buckets in milliseconds; the last bucket takes
  // everything from 500 ms on.
  static constexpr std::array<double, 10> kBucketUpperMs{1, 2, 5, 10, 20, 30, 50, 100, 200, 500};
  static constexpr std::size_t kBuckets = kBucketUpperMs.size() + 1;

  struct Figures {
    std::uint64_t turns = 0;
    double max_ms = 0;
    double total_ms = 0;
    std::array<std::uint64_t, kBuckets> histogram{};
  };

  explicit PumpLateness(const Clock& clock) : clock_(clock) {}

  // The moment a turn armed now to fire in `ms` is due; handed back to fired().
  double due_in(std::int64_t ms) const { return clock_.now() + static_cast<double>(ms) / 1000.0; }
  // A turn due at `due` runs now. A turn that runs early counts as on time.
  void fired(double due);

  const Figures& figures() const { return figures_; }
  // What was counted so far; starts counting afresh.
  Figures take();

  // {"turns", "max_ms", "mean_ms", "histogram": {"0-1": n, "1-2": n, …, "500+": n}}.
  static Json to_json(const Figures& figures);

 private:
  const Clock& clock_;
  Figures figures_;
};

// The lateness of named pumps as lines of JSON appended to a file, one line per write():
// {"time": seconds since the epoch, "pumps": {name: PumpLateness::to_json, …}} with what each
// pump counted since the line before. A diagnostic for load benchmarks: the program only writes
// it when told a file name.
class PumpLatenessLog {
 public:
  PumpLatenessLog(const Clock& clock, std::filesystem::path file) : clock_(clock), file_(std::move(file)) {}
  void add(std::string name, PumpLateness& pump) { pumps_.emplace_back(std::move(name), &pump); }
  // False when the line could not be written (the counts are gone either way).
  bool write();

 private:
  const Clock& clock_;
  std::filesystem::path file_;
  std::vector<std::pair<std::string, PumpLateness*>> pumps_;
};

}  // namespace tav
