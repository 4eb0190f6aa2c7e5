#include <csignal>

#include "bridge/platform.h"

namespace tav::bridge {

void prepare_stdio() {
  // A reader that went away turns writes into EPIPE errors instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tav::bridge
