#pragma once
// Episodes and video segments of a group, from its folder name and its prompt.
#include <string>
#include <vector>

#include "common/json_store.h"

namespace tav {

// Above this a prompt's declared count is refused instead of being expanded into segments.
inline constexpr long long MAX_DECLARED_SEGMENTS = 10000;

struct Segment {
  long long episode = 0;
  long long episode_segment = 0;
  long long global_segment = 0;
  std::string label;
  std::string scene;
};

// "{episode}-{episode_segment}" when both are non-zero, else "视频{global_segment}".
std::string segment_label(long long episode, long long episode_segment, long long global_segment);
Segment make_segment(long long episode, long long episode_segment, long long global_segment, std::string scene);
Json segment_json(Segment segment);  // its texts move into the result

// Every EP<n> of the name: none, one, a range s..e (s <= e, at most 200 apart) or s and e.
std::vector<long long> episodes_from_group_name(const std::string& name);

struct PromptSegments {
  std::vector<long long> episodes;
  std::vector<Segment> segments;  // by global number, text order among equals
  long long declared = 0;
};

// Numbered mode: segment lines "分镜段落 n/m", episode lines "EP n", else "共 N 个片段".
// UserError when a declared count to expand exceeds MAX_DECLARED_SEGMENTS.
PromptSegments segments_from_prompt(const std::string& prompt, const std::string& folder_name);

// Lines as Python's str.splitlines() cuts them (LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS, PS).
std::vector<std::string_view> split_prompt_lines(std::string_view text);

}  // namespace tav
