#pragma once
// The labels the windows show for the stored values of a project record.
#include <array>
#include <string>
#include <string_view>

namespace tav {

struct VocabularyEntry {
  std::string_view label;
  std::string_view value;
};

inline constexpr std::array<VocabularyEntry, 4> PROJECT_ASSIGNMENT_MODES{{
    {"顺序一对一（推荐）", "sequential"},
    {"循环轮询", "round_robin"},
    {"按额度智能", "quota_smart"},
    {"完全手动", "manual"},
}};

inline constexpr std::array<VocabularyEntry, 2> PROMPT_PREFERENCES{{
    {"优先 TXT（推荐）", "txt"},
    {"优先 DOCX", "docx"},
}};

// The value of a label; an unknown label gives "sequential" / "txt".
std::string assignment_mode_value(std::string_view label);
std::string prompt_preference_value(std::string_view label);

// The label of a value; "" when the value has none.
std::string assignment_mode_label(std::string_view value);
std::string prompt_preference_label(std::string_view value);

}  // namespace tav
