#pragma once
// Prompt files of a group: reading, scoring, choosing, and the project-material test.
#include <cstdint>
#include <filesystem>
#include <string>

#include "desk/projects/file_kinds.h"

namespace tav {

// A storyboard prompt is some kilobytes; a text file past this is no prompt, and reading it
// whole would stall the window. A refusal names the file.
inline constexpr std::uintmax_t MAX_PROMPT_FILE_BYTES = 8u << 20;
// Every prompt-kind file of a folder is read to score it; a group folder holds one or two.
inline constexpr std::size_t MAX_PROMPT_CANDIDATES = 200;

// A ".docx" through its body text; any other file as UTF-8 (BOM dropped), else GB18030.
// Line ends become LF and the text is trimmed. UserError "无法读取提示词文件：{file name}", or
// "提示词文件过大：{file name}（超过 8 MB）" past MAX_PROMPT_FILE_BYTES.
std::string read_project_prompt(const std::filesystem::path& path);

// 40 for a prompt-like name, plus 100 / 20 / 4 per marker found in the readable text (max 184).
int project_prompt_score(const std::filesystem::path& path);
int project_prompt_score(const FolderFile& file);  // the same, its path built only when not yet scored

// The explicit file when it is an existing prompt-kind file, else the best-scored candidate of
// the folder's own files. `preference` "docx" prefers Word documents; anything else .txt/.md.
// UserError naming the folder past MAX_PROMPT_CANDIDATES candidates.
std::filesystem::path project_prompt_file(const std::filesystem::path& folder, const std::string& preference,
                                           const std::string& explicit_file);

// A manifest, or a prompt scoring at least 8 beside some media file; own files only.
// UserError naming the folder past MAX_PROMPT_CANDIDATES prompt-kind files beside media.
bool folder_has_project_material(const std::filesystem::path& folder);

// The manifest test on a file name: contains "调用清单" and ends in ".json".
bool is_manifest_name(const std::string& name);

}  // namespace tav
