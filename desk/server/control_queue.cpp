/*
 * A one-shot reply slot: the first put stores the answer and wakes all waiters, and wait_for
 * returns it, or nothing when the time-out passes first.
 */
#include "desk/server/control_queue.h"

namespace tav {

bool ReplySlot::put(Json envelope) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value_) return false;
    value_ = std::move(envelope);
  }
  ready_.notify_all();
  return true;
}

std::optional<Json> ReplySlot::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return value_.has_value(); });
  return value_;
}

}  // namespace tav
