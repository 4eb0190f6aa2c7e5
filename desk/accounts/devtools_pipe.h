#pragma once
// Loading our unpacked extension through the browser's DevTools pipe: branded Chrome ignores
// --load-extension, but with --remote-debugging-pipe and --enable-unsafe-extension-debugging it
// accepts Extensions.loadUnpacked. Messages are JSON texts, each ended by a NUL byte.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/process.h"

namespace tav {

inline constexpr const char* REMOTE_DEBUGGING_PIPE_ARG = "--remote-debugging-pipe";
inline constexpr const char* EXTENSION_DEBUGGING_ARG = "--enable-unsafe-extension-debugging";
// Replies we wait for are small; a browser sending more before our answer is not ours to buffer.
inline constexpr std::size_t MAX_DEVTOOLS_REPLY_BYTES = 1 << 20;

// The framed command: {"id":id,"method":"Extensions.loadUnpacked","params":{"path":path}} and NUL.
std::string load_unpacked_message(int id, const std::string& extension_dir);

struct LoadReply {
  std::string extension_id;  // set on success
  std::string error;         // the browser's message otherwise
};

// Looks through the complete messages in `buffer` for the reply to `id`. Events and replies to
// other ids are skipped; a message that is not JSON is skipped too. Nothing until it arrived.
std::optional<LoadReply> find_load_reply(std::string_view buffer, int id);

struct LoadOutcome {
  bool loaded = false;
  std::string extension_id;
  std::string error;  // why not, for the user
  // The browser ended the pipe without an answer: what a start handed to the browser already
  // running on the same profile looks like.
  bool pipe_closed = false;
};

// Sends the command and waits at most `timeout` for its reply. Blocking: call it off the UI thread.
LoadOutcome load_unpacked_over_pipe(ProcessPipe& pipe, const std::string& extension_dir,
                                    std::chrono::milliseconds timeout);

}  // namespace tav
