/*
 * Shuts the hub down and guards its shared pointers with mutex_. close clears every pointer, sets
 * the cancel flag and wakes all waiters, so closed, now_text, diag and post all see the closed
 * state.
 */
#include "desk/videos/download_hub.h"

namespace tav {

void DownloadHub::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  library_ = nullptr;
  loop_ = nullptr;
  clock_ = nullptr;
  ctx_ = nullptr;
  cancelled_ = true;
  changed_.notify_all();
}

bool DownloadHub::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return library_ == nullptr;
}

std::string DownloadHub::now_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_ ? clock_->local_time_text() : std::string();
}

Diagnostics& DownloadHub::diag() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ctx_ ? ctx_->diag() : no_diagnostics();
}

bool DownloadHub::post(std::function<void(VideoLibrary&)> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loop_) return false;
  // self keeps the hub alive until the posted call runs. The library pointer is read again at that
  // moment, so fn is dropped if the hub was closed in between.
  loop_->post([self = shared_from_this(), fn = std::move(fn)] {
    VideoLibrary* library = nullptr;
    {
      std::lock_guard<std::mutex> inner(self->mutex_);
      library = self->library_;
    }
    if (library) fn(*library);
  });
  return true;
}

bool DownloadHub::pause(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns true when the predicate is met, so the result is true only when the full
  // delay passed without a close.
  return !changed_.wait_for(lock, delay, [&] { return library_ == nullptr; });
}

}  // namespace tav
