#include "desk/projects/segments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "common/text.h"
#include "desk/core/user_error.h"
#include "desk/projects/json_object_builder.h"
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

// The line "EP01" and its kin, read without the patterns: "EP" and ASCII digits straight after,
// the digits not going on in another script, and no second "EP" in the line (only E and P fold to
// E and P). Anything else (a blank after "EP", a second "EP") is left to the patterns: `sure` false.
struct EpisodeLine {
  bool sure = false;
  std::optional<long long> number;  // the episode, when the line names exactly one
};

EpisodeLine quick_episode_line(std::string_view line) {
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  const auto is_ep = [&](std::size_t i) {
    return (line[i] == 'E' || line[i] == 'e') && (line[i + 1] == 'P' || line[i + 1] == 'p');
  };
  if (line.size() < 3 || !is_ep(0) || !digit(line[2])) return {};
  std::size_t end = 2;
  while (end < line.size() && digit(line[end])) ++end;
  if (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x80) return {};  // maybe more digits
  for (std::size_t i = end; i + 1 < line.size(); ++i) {
    if (is_ep(i)) return {};
  }
  return {true, decimal_value(line.substr(2, end - 2))};
}

enum class Quick { found, none, unsure };

struct Marker {
  std::string_view global;
  std::string_view declared;
  std::size_t scene_start = 0;
};

// segment_marker and scene_prefix on the common line, where every character the patterns'
// \s and \d decide on is ASCII: "【分镜段落3/10】镜头…". The ICU patterns cost most of a large
// inspection; `unsure` sends a line to them (other blanks or digits). Only for valid UTF-8.
Quick quick_marker(std::string_view line, Marker& out) {
  static constexpr std::string_view kMarker = "分镜段落";
  static constexpr std::string_view kClose = "】";
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  const auto visible = [](char ch) { return ch > ' ' && ch < 0x7f; };  // plainly neither \s nor a non-ASCII \d
  for (std::size_t at = line.find(kMarker); at != std::string_view::npos; at = line.find(kMarker, at + 1)) {
    std::size_t i = at + kMarker.size();
    const auto skip_blanks = [&] {
      while (i < line.size() && blank(line[i])) ++i;
    };
    // Where \d+ must begin: a digit, or plainly not one.
    const auto number_start = [&]() -> Quick {
      skip_blanks();
      if (i >= line.size() || (visible(line[i]) && !digit(line[i]))) return Quick::none;
      return digit(line[i]) ? Quick::found : Quick::unsure;
    };
    const auto number = [&] {
      const std::size_t start = i;
      while (i < line.size() && digit(line[i])) ++i;
      return line.substr(start, i - start);
    };
    Quick step = number_start();
    if (step == Quick::unsure) return step;
    if (step == Quick::none) continue;
    const std::string_view global = number();
    skip_blanks();
    if (i < line.size() && !visible(line[i])) return Quick::unsure;  // another blank, or a digit of another script
    if (i >= line.size() || line[i] != '/') continue;
    ++i;
    step = number_start();
    if (step == Quick::unsure) return step;
    if (step == Quick::none) continue;
    const std::string_view declared = number();
    if (i < line.size() && static_cast<unsigned char>(line[i]) >= 0x80 && line.substr(i, kClose.size()) != kClose) {
      return Quick::unsure;  // the digits might go on in another script
    }
    // [^】\]]*[】\]]? : up to the first closing bracket, that included.
    std::size_t end = line.size();
    const std::size_t close = line.find(kClose, i);
    const std::size_t square = line.find(']', i);
    if (close != std::string_view::npos && (square == std::string_view::npos || close < square)) {
      end = close + kClose.size();
    } else if (square != std::string_view::npos) {
      end = square + 1;
    }
    out = Marker{global, declared, end};
    return Quick::found;
  }
  return Quick::none;
}

}  // namespace

std::string segment_label(long long episode, long long episode_segment, long long global_segment) {
  // Written in place: one short string, not one per number and one per join.
  std::string label;
  char digits[24];
  const auto append = [&](long long n) { label.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr); };
  if (episode != 0 && episode_segment != 0) {
    append(episode);
    label += '-';
    append(episode_segment);
  } else {
    label = "视频";
    append(global_segment);
  }
  return label;
}

Segment make_segment(long long episode, long long episode_segment, long long global_segment, std::string scene) {
  return {episode, episode_segment, global_segment, segment_label(episode, episode_segment, global_segment),
          std::move(scene)};
}

Json segment_json(Segment s) {
  return JsonObjectBuilder(5)
      .add("episode", s.episode)
      .add("episode_segment", s.episode_segment)
      .add("global_segment", s.global_segment)
      .add("label", std::move(s.label))
      .add("scene", std::move(s.scene))
      .take();
}

std::vector<std::string_view> split_prompt_lines(std::string_view text) {
  // The bytes a line break can begin with: the ASCII breaks, and the lead bytes of U+0085
  // (C2 85) and U+2028/U+2029 (E2 80 A8/A9). Neither kind is ever part of another character, so
  // every other byte is stepped over without decoding.
  static constexpr auto kMayBreak = [] {
    std::array<bool, 256> may{};
    for (unsigned b : {0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Du, 0x1Eu, 0xC2u, 0xE2u}) may[b] = true;
    return may;
  }();
  std::vector<std::string_view> lines;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Eight bytes at a time while none is a control character, C2 or E2 (exact word tests).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto any_below_space = [&](std::uint64_t w) { return ((w - kOnes * 0x20) & ~w & kHighs) != 0; };
  const auto any_equal = [&](std::uint64_t w, std::uint64_t b) {
    const std::uint64_t x = w ^ (kOnes * b);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!any_below_space(word) && !any_equal(word, 0xC2) && !any_equal(word, 0xE2)) {
        i += 8;
        continue;
      }
    }
    const std::size_t at = i++;
    const unsigned char b = byte(at);
    if (!kMayBreak[b]) continue;
    if (b == 0xC2) {
      if (i >= text.size() || byte(i) != 0x85) continue;
      ++i;
    } else if (b == 0xE2) {
      if (i + 1 >= text.size() || byte(i) != 0x80 || (byte(i + 1) != 0xA8 && byte(i + 1) != 0xA9)) continue;
      i += 2;
    }
    lines.push_back(text.substr(start, at - start));
    if (b == 0x0D && i < text.size() && byte(i) == 0x0A) ++i;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<long long> episodes_from_group_name(const std::string& name) {
  // No letter but E and P folds to them: without "ep" in any case there is nothing to find.
  const auto has_ep = [&] {
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
      if ((name[i] == 'E' || name[i] == 'e') && (name[i + 1] == 'P' || name[i + 1] == 'p')) return true;
    }
    return false;
  };
  if (!has_ep()) return {};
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

PromptSegments segments_from_prompt(const std::string& prompt, const std::string& folder_name) {
  PromptSegments out;
  out.episodes = episodes_from_group_name(folder_name);
  long long current = out.episodes.size() == 1 ? out.episodes.front() : 0;
  std::map<long long, long long> seen_per_episode;
  bool any_segment_line = false;

  const bool valid = is_valid_utf8(prompt);
  for (const std::string_view raw : split_prompt_lines(prompt)) {
    const std::string_view line = trimmed(raw);
    if (line.empty()) continue;
    if (may_start_with_episode(line)) {
      std::optional<long long> episode;
      const EpisodeLine quick = quick_episode_line(line);
      if (quick.sure) {
        episode = quick.number;
      } else if (episode_line_start().match_start(line)) {
        const auto all = episode_pattern().find_all(line);
        if (all.size() == 1) episode = decimal_value(all[0][1]);
      }
      if (episode) {
        current = *episode;
        if (std::find(out.episodes.begin(), out.episodes.end(), current) == out.episodes.end()) {
          out.episodes.push_back(current);
        }
      }
    }
    if (!contains(line, "分镜段落")) continue;
    long long global = 0;
    long long declared = 0;
    std::string scene;
    Marker quick;
    const Quick read = valid ? quick_marker(line, quick) : Quick::unsure;
    if (read == Quick::none) continue;
    if (read == Quick::found) {
      global = decimal_value(quick.global);
      declared = decimal_value(quick.declared);
      scene = trim(std::string_view(line).substr(quick.scene_start));
    } else {
      const auto marker = segment_marker().search(line);
      if (!marker) continue;
      global = decimal_value((*marker)[1]);
      declared = decimal_value((*marker)[2]);
      scene = trim(scene_prefix().replace_first(line, ""));
    }
    any_segment_line = true;
    out.declared = std::max(out.declared, declared);
    long long episode = 0;
    long long ordinal = 0;
    if (current != 0) {
      episode = current;
      ordinal = ++seen_per_episode[current];
    }
    out.segments.push_back(make_segment(episode, ordinal, global, std::move(scene)));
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
