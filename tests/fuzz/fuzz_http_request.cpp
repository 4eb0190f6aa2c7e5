// The desk's request pieces that take outside bytes: target, query, Content-Length and body,
// and what the server then does with a payload (reads it as a video report, which the journal
// prints and reads back unchanged).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "common/json_limits.h"
#include "desk/core/user_error.h"
#include "desk/server/http_wire.h"
#include "desk/videos/video_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string target = input.ConsumeRandomLengthString(512);
  const bool has_length = input.ConsumeBool();
  const std::string length_header = input.ConsumeRandomLengthString(32);
  const std::string body = input.ConsumeRemainingBytesAsString();

  const auto [path, query] = tav::split_target(target);
  if (path.size() + query.size() > target.size()) std::abort();
  const tav::Json fields = tav::parse_query(query);
  const tav::Json first = tav::parse_query(query, /*first_wins=*/true);
  if (!fields.is_object() || fields.size() != first.size()) std::abort();
  (void)tav::compact_json(fields);

  const auto length = tav::body_length(has_length ? std::optional<std::string>(length_header) : std::nullopt);
  if (length && *length > tav::MAX_BODY_BYTES) std::abort();

  try {
    const tav::Json payload = tav::parse_payload(body);
    if (!payload.is_object()) std::abort();
    const tav::VideoReport report = tav::parse_video_report(payload);
    const tav::Json line = tav::parse_json(tav::compact_json(tav::video_report_json(report)));
    if (!(tav::parse_video_report(line) == report)) std::abort();
  } catch (const tav::UserError&) {
  }
  return 0;
}
