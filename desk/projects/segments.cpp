#include "desk/projects/segments.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <map>

#include "common/text.h"
#include "desk/core/user_error.h"
#include "desk/projects/unicode_regex.h"

namespace tav {

namespace {

constexpr long long kMaxEpisodeSpan = 200;

const UnicodeRegex& episode_pattern() {
  static const UnicodeRegex re(R"(EP\s*0*(\d+))", true);
  return re;
}
const UnicodeRegex& episode_line_start() {
  static const UnicodeRegex re(R"(EP\s*0*\d+)", true);
  return re;
}
const UnicodeRegex& segment_marker() {
  static const UnicodeRegex re(R"(分镜段落\s*(\d+)\s*/\s*(\d+))");
  return re;
}
const UnicodeRegex& scene_prefix() {
  static const UnicodeRegex re(R"(^.*?分镜段落\s*\d+\s*/\s*\d+[^】\]]*[】\]]?)");
  return re;
}
const UnicodeRegex& declared_count() {
  static const UnicodeRegex re(R"((?:一共|共)\s*(\d+)\s*个(?:片段|分镜))");
  return re;
}

// Each pattern needs a literal its input must hold; checking for it first spares building a
// matcher for every line of every prompt, which dominated inspecting a large project.
bool may_start_with_episode(std::string_view line) { return !line.empty() && (line[0] == 'E' || line[0] == 'e'); }
bool contains(std::string_view text, std::string_view literal) { return text.find(literal) != std::string_view::npos; }

bool is_line_break(UChar32 c) {
  switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string segment_label(long long episode, long long episode_segment, long long global_segment) {
  if (episode != 0 && episode_segment != 0) return std::to_string(episode) + "-" + std::to_string(episode_segment);
  return "视频" + std::to_string(global_segment);
}

Segment make_segment(long long episode, long long episode_segment, long long global_segment, std::string scene) {
  return {episode, episode_segment, global_segment, segment_label(episode, episode_segment, global_segment),
          std::move(scene)};
}

Json segment_json(const Segment& s) {
  Json j = Json::object();
  j["episode"] = s.episode;
  j["episode_segment"] = s.episode_segment;
  j["global_segment"] = s.global_segment;
  j["label"] = s.label;
  j["scene"] = s.scene;
  return j;
}

std::vector<std::string> split_prompt_lines(const std::string& text) {
  std::vector<std::string> lines;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  int32_t i = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!is_line_break(c)) continue;
    lines.emplace_back(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    if (c == 0x0D && i < length && s[i] == 0x0A) ++i;
    start = i;
  }
  if (start < length) lines.emplace_back(text, static_cast<std::size_t>(start));
  return lines;
}

std::vector<long long> _episodes_from_group_name(const std::string& name) {
  const auto matches = episode_pattern().find_all(name);
  if (matches.empty()) return {};
  const long long s = decimal_value(matches[0][1]);
  if (matches.size() == 1) return {s};
  const long long e = decimal_value(matches[1][1]);
  if (s <= e && e - s <= kMaxEpisodeSpan) {
    std::vector<long long> range;
    // Counted, not compared against e: numbers saturate, and e may be the largest value.
    for (long long k = 0; k <= e - s; ++k) range.push_back(s + k);
    return range;
  }
  return {s, e};
}

PromptSegments _segments_from_prompt(const std::string& prompt, const std::string& folder_name) {
  PromptSegments out;
  out.episodes = _episodes_from_group_name(folder_name);
  long long current = out.episodes.size() == 1 ? out.episodes.front() : 0;
  std::map<long long, long long> seen_per_episode;
  bool any_segment_line = false;

  for (const std::string& raw : split_prompt_lines(prompt)) {
    const std::string line = trim(raw);
    if (line.empty()) continue;
    if (may_start_with_episode(line) && episode_line_start().match_start(line)) {
      const auto all = episode_pattern().find_all(line);
      if (all.size() == 1) {
        current = decimal_value(all[0][1]);
        if (std::find(out.episodes.begin(), out.episodes.end(), current) == out.episodes.end()) {
          out.episodes.push_back(current);
        }
      }
    }
    if (!contains(line, "分镜段落")) continue;
    const auto marker = segment_marker().search(line);
    if (!marker) continue;
    any_segment_line = true;
    const long long global = decimal_value((*marker)[1]);
    out.declared = std::max(out.declared, decimal_value((*marker)[2]));
    long long episode = 0;
    long long ordinal = 0;
    if (current != 0) {
      episode = current;
      ordinal = ++seen_per_episode[current];
    }
    out.segments.push_back(make_segment(episode, ordinal, global, trim(scene_prefix().replace_first(line, ""))));
  }

  if (out.declared <= 0) {
    const auto said = contains(prompt, "共") ? declared_count().search(prompt) : std::nullopt;
    out.declared = said ? decimal_value((*said)[1]) : 0;
  }
  std::stable_sort(out.segments.begin(), out.segments.end(),
                   [](const Segment& a, const Segment& b) { return a.global_segment < b.global_segment; });

  if (out.declared > 0 && !any_segment_line) {
    if (out.declared > MAX_DECLARED_SEGMENTS) {
      throw UserError(folder_name + " 的提示词声明了 " + std::to_string(out.declared) + " 个片段，超过上限 " +
                      std::to_string(MAX_DECLARED_SEGMENTS));
    }
    const bool one_episode = out.episodes.size() == 1;
    for (long long i = 1; i <= out.declared; ++i) {
      out.segments.push_back(one_episode ? make_segment(out.episodes.front(), i, i, "") : make_segment(0, 0, i, ""));
    }
  }
  return out;
}

}  // namespace tav
