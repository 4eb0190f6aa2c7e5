/*
 * Builds the NUL-framed Extensions.loadUnpacked command, picks its reply out of whatever the
 * browser has sent so far, and runs the whole exchange over a ProcessPipe. load_unpacked_over_pipe
 * writes the command once, then alternates between scanning the buffer with find_load_reply and
 * calling read_some for the time left. It stops on a matching reply, an oversized buffer, the
 * deadline or a closed pipe.
 */
#include "desk/accounts/devtools_pipe.h"

#include "common/json_limits.h"
#include "common/json_store.h"

namespace tav {

namespace {

// One command goes out per call, so a fixed id is enough to match its reply.
constexpr int kLoadCommandId = 1;

// Prefers a non-empty "message" string; otherwise the whole error object as compact JSON, so the
// user always gets some text.
std::string reply_error_text(const Json& error) {
  const Json& message = member(error, "message");
  if (message.is_string() && !message.get<std::string>().empty()) return message.get<std::string>();
  return compact_json(error);
}

}  // namespace

std::string load_unpacked_message(int id, const std::string& extension_dir) {
  Json message = Json::object();
  message["id"] = id;
  message["method"] = "Extensions.loadUnpacked";
  message["params"] = Json{{"path", extension_dir}};
  std::string framed = compact_json(message);
  // The NUL ends the frame; without it the browser would not see the message as complete.
  framed.push_back('\0');
  return framed;
}

std::optional<LoadReply> find_load_reply(std::string_view buffer, int id) {
  std::size_t start = 0;
  // Each pass takes the text up to the next NUL. A trailing fragment with no NUL yet is left
  // alone, and the caller rescans the grown buffer later. Example: "{a}\0{b" yields only "{a}".
  for (std::size_t end = buffer.find('\0'); end != std::string_view::npos; end = buffer.find('\0', start)) {
    const Json message = parse_json_or_discarded(buffer.substr(start, end - start));
    start = end + 1;
    if (!message.is_object()) continue;
    const Json& got = member(message, "id");
    // Events carry no integer "id" and replies to other ids belong to other commands, so both are
    // skipped.
    if (!got.is_number_integer() || got.get<long long>() != id) continue;
    LoadReply reply;
    if (message.contains("error")) {
      // An "error" member wins even if a "result" is present too.
      reply.error = reply_error_text(message["error"]);
    } else {
      reply.extension_id = text_or_empty(member(member(message, "result"), "id"));
      // A reply with neither an error nor result.id still counts as a failure.
      if (reply.extension_id.empty()) reply.error = "浏览器的回复里没有扩展 ID";
    }
    return reply;
  }
  return std::nullopt;
}

LoadOutcome load_unpacked_over_pipe(ProcessPipe& pipe, const std::string& extension_dir,
                                    std::chrono::milliseconds timeout) {
  LoadOutcome outcome;
  if (!pipe.write_all(load_unpacked_message(kLoadCommandId, extension_dir))) {
    outcome.error = "浏览器没有接收调试管道的命令（可能已交给同一资料目录下运行中的浏览器）";
    outcome.pipe_closed = true;
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buffer;
  for (;;) {
    // The size check comes after this search, so a reply inside an oversized buffer is still
    // taken.
    if (auto reply = find_load_reply(buffer, kLoadCommandId)) {
      outcome.loaded = reply->error.empty();
      outcome.extension_id = reply->extension_id;
      if (!outcome.loaded) outcome.error = "浏览器拒绝加载扩展：" + reply->error;
      return outcome;
    }
    if (buffer.size() > MAX_DEVTOOLS_REPLY_BYTES) {
      outcome.error = "浏览器的调试管道回复过大";
      return outcome;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already passed counts as a timeout without reading, so no read starts with zero
    // or negative time.
    const ProcessPipe::Read read = left.count() > 0 ? pipe.read_some(buffer, left) : ProcessPipe::Read::timed_out;
    if (read == ProcessPipe::Read::timed_out) {
      // The seconds are rounded up: 10000 ms gives 10 and 1500 ms gives 2.
      outcome.error = "浏览器在 " + std::to_string((timeout.count() + 999) / 1000) + " 秒内没有回复加载扩展的命令";
      return outcome;
    }
    if (read == ProcessPipe::Read::closed) {
      outcome.error = "浏览器关闭了调试管道（可能已交给同一资料目录下运行中的浏览器）";
      outcome.pipe_closed = true;
      return outcome;
    }
  }
}

}  // namespace tav
