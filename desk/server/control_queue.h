#pragma once
// Control requests handed from HTTP threads to the UI thread, and their one-slot replies.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json_store.h"
#include "desk/core/sync_queue.h"
#include "desk/videos/video_report.h"

namespace tav {

// Holds at most one answer. Putting never waits; a second answer is dropped.
class ReplySlot {
 public:
  bool put(Json envelope);
  std::optional<Json> wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Json> value_;
};

struct ControlRequest {
  std::string action;
  Json payload = Json::object();
  std::shared_ptr<ReplySlot> reply = std::make_shared<ReplySlot>();
  bool extension = false;  // from the browser extension, not the bridge
};

using ControlQueue = SyncQueue<ControlRequest>;
using VideoQueue = SyncQueue<VideoReport>;
using TrayQueue = SyncQueue<std::string>;

// Takes an accepted video report over from a request thread before its 200 goes out; throws
// when the report could not be kept (the request is then refused).
using VideoSink = std::function<void(VideoReport report)>;

}  // namespace tav
