/*
 * A mutex-guarded deque for passing items between threads. push appends at the back, and try_pop
 * takes from the front without waiting.
 */
#pragma once
// Unbounded thread-safe first-in-first-out queue; the hand-over between threads.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tav {

template <typename T>
class SyncQueue {
 public:
  void push(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
    }
    // Notified after the lock is released.
    ready_.notify_one();
  }

  std::optional<T> try_pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns nullopt at once when the queue is empty; it never blocks.
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // The count is taken under the lock but may be stale once returned.
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  // mutable so that the const size() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

}  // namespace tav
