// The bridge's reader of the desk's replies over arbitrary bytes that arrive in arbitrary pieces:
// the watcher says complete exactly when the parse of what has arrived succeeds, and then both
// read the same reply. The one exception is a reply that runs to the end of the connection: it
// parses before it is complete, and every further byte is part of its body.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bridge/loopback_http.h"

namespace {

using tav::bridge::LoopbackError;
using tav::bridge::LoopbackResponse;

std::optional<LoopbackResponse> parsed(const std::string& bytes) {
  try {
    return tav::bridge::parse_loopback_reply(bytes);
  } catch (const LoopbackError&) {
    return std::nullopt;
  }
}

bool same(const LoopbackResponse& a, const LoopbackResponse& b) {
  return a.status == b.status && a.reason == b.reason && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The sizes of the pieces come from the end of the input, the reply from its start.
  std::vector<std::size_t> pieces(input.ConsumeIntegralInRange<std::size_t>(1, 4));
  for (auto& piece : pieces) piece = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  tav::bridge::ReplyWatcher watcher;
  std::string received;
  for (std::size_t k = 0; received.size() < bytes.size(); ++k) {
    received.append(bytes, received.size(), pieces[k % pieces.size()]);
    bool whole = false;
    try {
      whole = watcher.complete(received);
    } catch (const LoopbackError&) {
      if (parsed(received)) std::abort();  // refused piece by piece, read at once
      return 0;
    }
    const auto once = parsed(received);
    if (whole) {
      if (!once || !same(*once, watcher.finish(received))) std::abort();
      return 0;
    }
    if (once) {
      const auto longer = parsed(received + "x");
      if (!longer || longer->status != once->status || longer->body != once->body + "x") std::abort();
    }
  }
  return 0;
}
