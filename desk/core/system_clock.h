#pragma once
#include "desk/core/ports.h"

namespace tav {

// The machine's clock and time zone.
class SystemClock : public Clock {
 public:
  double now() const override;
  std::string local_time_text() const override;
};

}  // namespace tav
