#pragma once
// What every subsystem shares: the records, the configuration, the data root and the ports.
#include <string>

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

  // The shared one-line status; the last writer wins.
  void set_status(const std::string& text) {
    state.status_text = text;
    listener.status_text(text);
  }
};

}  // namespace tav
