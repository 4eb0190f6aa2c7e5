#pragma once
// The hand-over between the video library on the UI thread and its download threads. Threads
// keep the hub alive through a shared pointer; once the library closes it, they stop at their
// next step and nothing they post reaches the library any more.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desk/core/context.h"
#include "desk/core/ports.h"

namespace tav {

class VideoLibrary;

class DownloadHub : public std::enable_shared_from_this<DownloadHub> {
 public:
  DownloadHub(const Context& ctx, VideoLibrary& library)
      : loop_(&ctx.loop), clock_(&ctx.clock), ctx_(&ctx), library_(&library) {}

  // UI thread: the library goes away; transfers abort, waits end.
  void close();
  bool closed() const;
  // Aborts running transfers when set (see HttpOptions::cancel).
  const std::atomic<bool>* cancel_flag() const { return &cancelled_; }

  // Local time text; "" once closed.
  std::string now_text() const;
  // Any thread: the program's diagnostics (they outlive the library); nothing kept once closed.
  Diagnostics& diag() const;

  // Runs `fn` with the library on the UI thread; false when already closed.
  bool post(std::function<void(VideoLibrary&)> fn);

  // Runs `fn` on the UI thread and waits for its answer; nothing when closed first.
  template <class T>
  std::optional<T> ask(std::function<T(VideoLibrary&)> fn) {
    auto answer = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    auto self = shared_from_this();
    const bool posted = post([self, answer, done, fn = std::move(fn)](VideoLibrary& library) {
      std::optional<T> value;
      try {
        value = fn(library);
      } catch (...) {
        // The download thread gets no answer and stops as if the library were gone.
        self->diag().caught_current("download: a question to the video library", DiagnosticLevel::error);
      }
      std::lock_guard<std::mutex> lock(self->mutex_);
      *answer = std::move(value);
      *done = true;
      self->changed_.notify_all();
    });
    if (!posted) return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return *done || library_ == nullptr; });
    return *done ? *answer : std::nullopt;
  }

  // Waits `delay` unless the hub closes meanwhile; false when closed.
  bool pause(std::chrono::milliseconds delay);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  EventLoop* loop_;
  Clock* clock_;
  const Context* ctx_;
  VideoLibrary* library_;  // null once closed
  std::atomic<bool> cancelled_{false};
};

}  // namespace tav
