#pragma once
// Form encoding ("+" for space, UTF-8 percent escapes) and its reverse. Apart from the HTTP
// client so that programs which only encode do not link it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav {

std::string form_encode(std::string_view text);
std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string percent_encode(std::string_view text);  // RFC 3986 unreserved kept
std::string form_decode(std::string_view text);

}  // namespace tav
