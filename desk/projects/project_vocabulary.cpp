/*
 * Turns the labels the windows show into stored project values and back, using the two tables of
 * label and value pairs.
 */
#include "desk/projects/project_vocabulary.h"

namespace tav {

namespace {

template <std::size_t N>
std::string value_of(const std::array<VocabularyEntry, N>& table, std::string_view label) {
  // First entry whose label matches. An unknown label gives the table's first entry, so
  // "sequential" or "txt".
  for (const auto& e : table) {
    if (e.label == label) return std::string(e.value);
  }
  return std::string(table.front().value);
}

template <std::size_t N>
std::string label_of(const std::array<VocabularyEntry, N>& table, std::string_view value) {
  // An unknown value gives an empty label rather than a default.
  for (const auto& e : table) {
    if (e.value == value) return std::string(e.label);
  }
  return {};
}

}  // namespace

std::string assignment_mode_value(std::string_view label) { return value_of(PROJECT_ASSIGNMENT_MODES, label); }
std::string prompt_preference_value(std::string_view label) { return value_of(PROMPT_PREFERENCES, label); }
std::string assignment_mode_label(std::string_view value) { return label_of(PROJECT_ASSIGNMENT_MODES, value); }
std::string prompt_preference_label(std::string_view value) { return label_of(PROMPT_PREFERENCES, value); }

}  // namespace tav
