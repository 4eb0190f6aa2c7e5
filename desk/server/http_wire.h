#pragma once
// Wire-level pieces of the local server that need no socket: targets, queries, bodies,
// reply texts, file headers and the set-up page.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_store.h"

namespace tav {

inline constexpr std::size_t MAX_BODY_BYTES = 5242880;
inline constexpr std::size_t FILE_CHUNK_BYTES = 1048576;
inline constexpr const char* JSON_CONTENT_TYPE = "application/json; charset=utf-8";
inline constexpr const char* HTML_CONTENT_TYPE = "text/html; charset=utf-8";

// Path and query of a request target; the fragment is dropped, nothing is decoded.
std::pair<std::string, std::string> split_target(std::string_view target);

// Form-decoded query as an object of texts. Blank values and fields without "=" are dropped;
// a repeated key keeps its last value, or its first with `first_wins`. Invalid UTF-8 becomes U+FFFD.
Json parse_query(std::string_view query, bool first_wins = false);

// The number of body bytes to read: absent gives 0, larger values are cut to MAX_BODY_BYTES;
// nothing when the header is not a non-negative integer (digits only, no sign).
std::optional<std::size_t> body_length(const std::optional<std::string>& content_length);

// How a request body is delimited.
struct BodyFraming {
  bool chunked = false;
  std::size_t length = 0;  // bytes to read when not chunked, cut to MAX_BODY_BYTES
};

// The framing from every Content-Length and Transfer-Encoding header of a request. Throws
// UserError naming what is refused: a length that is not a non-negative integer, lengths that
// disagree, a transfer coding other than "chunked", or a length beside a transfer coding (two
// framings that another reader could take differently).
BodyFraming body_framing(const std::vector<std::string>& content_lengths,
                         const std::vector<std::string>& transfer_encodings);

// Why a request is not meant for this server, from its Host headers and the port it came in on;
// nothing when it is. Only 127.0.0.1, localhost and [::1] with that port are ours: a page whose
// own name was pointed at 127.0.0.1 still sends its name, and must not be answered as if it were
// the loopback address.
std::optional<std::string> foreign_host(const std::vector<std::string>& hosts, int port);

// The body as a JSON object; throws UserError with the reason otherwise, also for a body
// nested deeper than MAX_JSON_DEPTH.
Json parse_payload(std::string_view bytes);

// A whole HTTP/1.1 answer with a JSON body as send_json writes it, closing the connection.
std::string raw_json_answer(int status, const Json& body);

// {"ok": false, "error": message}.
Json plain_error(const std::string& message);

// html.escape with quotes: & < > " '.
std::string html_escape(std::string_view text);
std::string setup_page(const std::string& account_name);

// MIME type from the extension, "application/octet-stream" when unknown.
std::string guess_content_type(const std::filesystem::path& file);
// "inline; filename*=UTF-8''<percent-encoded name>".
std::string content_disposition(const std::string& file_name);

}  // namespace tav
