#pragma once
// What every subsystem shares: the records, the configuration, the data root and the ports.
#include <string>

#include "common/diagnostics.h"
#include "desk/core/activity_log.h"
#include "desk/core/config.h"
#include "desk/core/ports.h"
#include "desk/core/state.h"

namespace tav {

class DataRoot;

struct Context {
  WorkbenchState& state;
  const AppConfig& config;
  DataRoot& data;
  EventLoop& loop;
  Clock& clock;
  ProcessSpawner& spawner;
  Listener& listener;
  // Set by the composition root (the scheduler and the history it owns); a bare context in a
  // test has neither, and its log writes go nowhere.
  SchedulerLog* log_writer = nullptr;
  ActivityLog* activity = nullptr;
  // The diagnostics channel of the program; a bare context keeps nothing.
  Diagnostics* diagnostics = nullptr;

  // Any thread: the channel is set before the threads that write it start.
  Diagnostics& diag() const { return diagnostics ? *diagnostics : no_diagnostics(); }

  // The shared one-line status; the last writer wins.
  void set_status(const std::string& text) {
    state.status_text = text;
    listener.status_text(text);
  }

  // The scheduler log: the only way a module writes it.
  void scheduler_log_write(const std::string& text, bool error = false) {
    if (log_writer) log_writer->scheduler_log_write(text, error);
  }

  // One entry of the activity history, stamped now when it has no time.
  void record_activity(ActivityEntry entry) {
    if (!activity) return;
    if (entry.time.empty()) entry.time = clock.local_time_text();
    activity->add(std::move(entry));
    listener.activity_changed();
  }
};

}  // namespace tav
