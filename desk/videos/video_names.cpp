/*
 * Derives file-system names for saved videos and the order of a job's videos. Texts from records
 * and jobs pass through clean_name, which replaces reserved and control characters, trims the ends
 * and cuts to a code-point limit. safe_video_name builds a free save's file name, and
 * job_video_target builds the project, episode and label path of an ordered save. The extension
 * comes from url_extension, which reads only the path part of the address. source_order_key and
 * sort_by_slot_order give the stable order in which a job's records line up with its slots.
 */
#include "desk/videos/video_names.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <string_view>

#include "common/paths.h"
#include "common/text.h"

namespace tav {

namespace {

bool reserved(char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      // Control characters cannot appear in Windows file names and NUL ends a path anywhere.
      return static_cast<unsigned char>(c) < 0x20;
  }
}

// Replace, strip " ._" at both ends, keep `limit` code points.
std::string clean_name(std::string_view text, std::size_t limit) {
  std::string out(text);
  for (auto& c : out) {
    if (reserved(c)) c = '_';
  }
  const auto strip = [](char c) { return c == ' ' || c == '.' || c == '_'; };
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && strip(out[begin])) ++begin;
  while (end > begin && strip(out[end - 1])) --end;
  return cut_code_points(std::string_view(out).substr(begin, end - begin), limit);
}

std::string lower_ascii(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The extension of the address's path, lower-cased ("" when it has none). The path ends at
// "?" or "#" and, after "//", starts only past the host: a query or fragment never names the file.
std::string url_extension(const std::string& url) {
  std::string_view rest(url);
  const auto colon = rest.find(':');
  // A scheme is taken off only when the text before the first colon is non-empty and made only of
  // letters, digits, "+", "-" or ".".
  if (colon != std::string_view::npos && colon > 0 &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto host_end = rest.find_first_of("/?#");
    rest.remove_prefix(host_end == std::string_view::npos ? rest.size() : host_end);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot at position 0, as in ".mp4", counts as no extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower_ascii(std::string(name.substr(dot)));
}

}  // namespace

std::string safe_path_component(const Json& value, const std::string& fallback) {
  // Null becomes empty text, so it ends in the fallback; other types are turned into text first.
  std::string cleaned = clean_name(value_text(value.is_null() ? Json("") : value), MAX_PATH_COMPONENT);
  return cleaned.empty() ? fallback : cleaned;
}

std::string safe_video_name(const Json& record, long long index) {
  std::string account = truthy_text(member(record, "account_name"));
  std::string title = truthy_text(member(record, "title"));
  if (account.empty()) account = "账号";
  if (title.empty()) title = "豆包视频";
  std::string stem = clean_name(account + "_" + title + "_" + std::to_string(index), MAX_VIDEO_NAME_STEM);
  if (stem.empty()) stem = "豆包视频_" + std::to_string(index);
  std::string ext = url_extension(text_or_empty(member(record, "url")));
  // Only these four extensions are kept; no extension, or any other, gives ".mp4".
  if (ext != ".m4v" && ext != ".mov" && ext != ".mp4" && ext != ".webm") ext = ".mp4";
  return stem + ext;
}

std::filesystem::path job_project_folder(const Json& job) {
  const std::string output_dir = text_or_empty(member(job, "output_dir"));
  const std::string project_dir = text_or_empty(member(job, "project_dir"));
  std::filesystem::path root;
  // output_dir wins; otherwise the default folder goes under project_dir, or under "." when that
  // is empty too.
  if (!output_dir.empty()) {
    root = u8_path(output_dir);
  } else {
    root = u8_path(project_dir.empty() ? "." : project_dir) / u8_path(DEFAULT_OUTPUT_FOLDER_NAME);
  }
  Json name = member(job, "project_name");
  if (!truthy(name)) {
    // The last component, also when the folder text ends with a separator.
    std::filesystem::path folder = u8_path(project_dir);
    if (folder.filename().empty()) folder = folder.parent_path();
    name = path_text(folder.filename());
  }
  return root / u8_path(safe_path_component(name, "项目"));
}

std::filesystem::path job_video_target(const Json& job, const Json& record) {
  // Episode 0 or missing goes to "未分集"; 3 gives "EP03" and 12 gives "EP12".
  const long long episode = int_value(member(record, "episode"), 0);
  std::string episode_folder = "未分集";
  if (episode != 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "EP%02lld", episode);
    episode_folder = buffer;
  }
  Json label = member(record, "segment_label");
  // Without a label the name is "视频" plus global_segment, for example "视频7"; a label that cleans
  // to nothing becomes "视频".
  if (!truthy(label)) label = "视频" + std::to_string(int_value(member(record, "global_segment"), 0));
  return job_project_folder(job) / u8_path(episode_folder) / u8_path(safe_path_component(label, "视频") + ".mp4");
}

long long source_order_key(const Json& record) {
  const Json& order = member(record, "source_order");
  // Orders beyond the long long range are clamped to its ends, so the conversion cannot overflow;
  // 9.2e18 lies just inside LLONG_MAX.
  if (order.is_number_unsigned() && order.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
    return LLONG_MAX;
  }
  if (order.is_number_float()) {
    const double d = order.get<double>();
    if (d >= 9.2e18) return LLONG_MAX;
    if (d <= -9.2e18) return LLONG_MIN;
  }
  // A missing or unreadable order gives 1000000000, so such records sort after every record with a
  // smaller order.
  return loose_int(order).value_or(UNORDERED_SOURCE_ORDER);
}

void sort_by_slot_order(std::vector<Json*>& records) {
  struct Keyed {
    long long order;
    long long sequence;
    std::string id;
    Json* record;
  };
  // Each record's keys are read once here rather than on every comparison.
  std::vector<Keyed> keyed;
  keyed.reserve(records.size());
  for (Json* r : records) {
    keyed.push_back(
        {source_order_key(*r), int_value(member(*r, "capture_sequence"), 0), value_text(member(*r, "id")), r});
  }
  // Ties on order fall to capture_sequence, then to the id text; stable_sort keeps the input order
  // of records equal on all three.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.order != b.order) return a.order < b.order;
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return a.id < b.id;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) records[i] = keyed[i].record;
}

}  // namespace tav
