#pragma once
// Wire-level pieces of the local server that need no socket: targets, queries, bodies,
// reply texts, file headers and the set-up page.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// nothing when the header is not a non-negative integer.
std::optional<std::size_t> body_length(const std::optional<std::string>& content_length);

// The body as a JSON object; throws UserError with the reason otherwise.
Json parse_payload(std::string_view bytes);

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
