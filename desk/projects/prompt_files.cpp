/*
 * Reads, scores and chooses a group folder's prompt files, and decides whether a folder looks like
 * project material. Reading decodes .docx through its body text and other files through a bounded
 * read and a UTF-8 or GB18030 decode. Scoring adds a name score to marker words found in the text.
 * When an InspectionCache is current, texts and scores are kept per path, so one inspection reads
 * a file once however often it is scored or chosen. Both folder walks bound the number of
 * prompt-kind files before reading any.
 */
#include "desk/projects/prompt_files.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "desk/core/user_error.h"
#include "desk/projects/docx_text.h"
#include "desk/projects/file_kinds.h"
#include "desk/projects/inspection_cache.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// A prompt-like name alone (40) passes. Without one, two different 4-point words are enough, for
// example "镜头" and "画面" give 8.
constexpr int kMaterialScore = 8;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string normalise_line_ends(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Whole runs between carriage returns at a time, not character by character.
  std::size_t start = 0;
  // Both CR LF and a lone CR become LF: "a\r\nb\rc" gives "a\nb\nc".
  while (start < text.size()) {
    const std::size_t cr = text.find('\r', start);
    if (cr == std::string::npos) {
      out.append(text, start, std::string::npos);
      break;
    }
    out.append(text, start, cr - start);
    out += '\n';
    start = cr + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return out;
}

// casefold(text) holds `word` (lower-case ASCII letters). Only a few characters fold into ASCII
// letters (ß, ſ, İ, ŉ, ǰ, ẖ…ẚ, ẞ, K, ﬀ…ﬆ, within the ranges below); a prompt without any is
// searched as it is, sparing the folding of every prompt.
bool folded_text_contains(std::string_view text, std::string_view word) {
  const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  const auto found =
      std::search(text.begin(), text.end(), word.begin(), word.end(), [&](char a, char b) { return lower(a) == b; });
  // This pass lowers only ASCII letters. Full folding keeps an ASCII run as the same lower-case
  // run, so a match found here is also a match after casefold.
  if (found != text.end()) return true;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // Invalid UTF-8 (c < 0), or any code point in the listed ranges, sends the whole text through
  // casefold. Otherwise no character can fold into an ASCII letter, and the ASCII pass above was
  // final.
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || (c >= 0x80 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2100 && c <= 0x214F) ||
        (c >= 0xFB00 && c <= 0xFB4F)) {
      return contains(casefold(text), word);
    }
  }
  return false;
}

int name_score(const std::string& name) {
  if (contains(name, "分镜词") || contains(name, "提示词") || folded_text_contains(name, "prompt")) return 40;
  return 0;
}

// Each marker counts once however often it appears: at most 100 + 20 + 6 × 4 = 144, or 184 with
// the name's 40.
int text_score(const std::string& text) {
  static constexpr std::array<std::string_view, 6> kWords{"镜头", "视频", "生成", "片段", "画面", "对白"};
  int score = 0;
  if (contains(text, "分镜段落")) score += 100;
  if (folded_text_contains(text, "seedance")) score += 20;
  for (std::string_view word : kWords) {
    if (contains(text, word)) score += 4;
  }
  return score;
}

// Scoring reads every candidate whole, so their number is bounded before any is read.
void check_candidate_count(const fs::path& folder, const std::vector<FolderFile>& files) {
  // Only prompt-kind files count. Exactly MAX_PROMPT_CANDIDATES still passes, and one more is
  // refused.
  const auto count =
      std::count_if(files.begin(), files.end(), [](const FolderFile& f) { return is_prompt_file(f.name); });
  if (static_cast<std::size_t>(count) > MAX_PROMPT_CANDIDATES) {
    throw UserError(folder_name(folder) + " 中的 TXT/MD/DOCX 文档超过 " + std::to_string(MAX_PROMPT_CANDIDATES) +
                    " 个，已停止检查");
  }
}

bool preferred_kind(const std::string& name, const std::string& preference) {
  const std::string ext = file_extension(name);
  // Any preference but "docx", the empty one included, favours .txt and .md.
  if (preference == "docx") return ext == ".docx";
  return ext == ".txt" || ext == ".md";
}

}  // namespace

bool is_manifest_name(const std::string& name) { return contains(name, "调用清单") && file_extension(name) == ".json"; }

namespace {

std::string read_prompt_uncached(const fs::path& path) {
  // A .docx skips both the size bound and the encoding check below.
  if (file_extension(path_text(path.filename())) == ".docx") return trim(normalise_line_ends(extract_docx_text(path)));
  const std::string file = path_text(path.filename());
  const auto too_large = [&] {
    return UserError("提示词文件过大：" + file + "（超过 " + std::to_string(MAX_PROMPT_FILE_BYTES >> 20) + " MB）");
  };
  std::ifstream in;
  // Must come before open to take effect on the file buffer.
  in.rdbuf()->pubsetbuf(nullptr, 0);  // read straight into `chunk`: no buffer of the stream's own per file
  in.open(path, std::ios::binary);
  if (!in) throw UserError("无法读取提示词文件：" + file);
  // Refused once past the bound while reading, no further: no stat first, and the size a folder
  // reports is not a promise anyway.
  std::string bytes;
  char chunk[65536];
  // The bound is checked after each chunk, so at most one chunk past it is held before the
  // refusal. A file of exactly MAX_PROMPT_FILE_BYTES passes, since the test is >. The loop ends
  // when a read comes up short.
  for (;;) {
    in.read(chunk, sizeof chunk);
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > MAX_PROMPT_FILE_BYTES) throw too_large();
    if (!in) break;
  }
  // bad() tells a read failure apart from the end of the file, which also ends the loop.
  if (in.bad()) throw UserError("无法读取提示词文件：" + file);
  const auto text = decode_utf8_or_gb18030(bytes);
  if (!text) throw UserError("无法读取提示词文件：" + file);
  return trim(normalise_line_ends(*text));
}

int score_uncached(const fs::path& path) {
  const int score = name_score(path_text(path.filename()));
  // A file that cannot be read, or is too large, still earns its name score: a 9 MB "提示词.txt"
  // scores 40.
  try {
    return score + text_score(read_project_prompt(path));
  } catch (const std::exception&) {
    return score;
  }
}

}  // namespace

std::string read_project_prompt(const fs::path& path) {
  InspectionCache* cache = InspectionCache::current();
  if (cache == nullptr) return read_prompt_uncached(path);
  // Only successful reads are stored, so a failing file is read again and fails again on each
  // call.
  if (auto known = cache->prompts.find(path); known != cache->prompts.end()) return known->second;
  std::string text = read_prompt_uncached(path);
  cache->prompts.emplace(path, text);
  return text;
}

int project_prompt_score(const fs::path& path) {
  InspectionCache* cache = InspectionCache::current();
  if (cache == nullptr) return score_uncached(path);
  if (auto known = cache->scores.find(path.native()); known != cache->scores.end()) return known->second;
  const int score = score_uncached(path);
  cache->scores.emplace(path.native(), score);
  return score;
}

int project_prompt_score(const FolderFile& file) {
  InspectionCache* cache = InspectionCache::current();
  if (cache == nullptr) return score_uncached(file.path());
  // The key comes from the listing without building a path; the path is built only on a miss.
  fs::path::string_type key = file.native_path();
  if (auto known = cache->scores.find(key); known != cache->scores.end()) return known->second;
  const int score = score_uncached(file.path());
  cache->scores.emplace(std::move(key), score);
  return score;
}

fs::path project_prompt_file(const fs::path& folder, const std::string& preference, const std::string& explicit_file) {
  // An explicit file wins outright, after ~ expansion and resolution. If it is not an existing
  // prompt-kind file, the call fails rather than falling back to scoring.
  if (!explicit_file.empty()) {
    fs::path file = absolute_resolved(expand_user(u8_path(explicit_file)));
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && is_prompt_file(path_text(file.filename()))) return file;
    throw UserError(folder_name(folder) + " 指定的提示词文件不存在：" + explicit_file);
  }
  struct Candidate {
    FolderFile file;
    int score;
    bool preferred;
    std::uintmax_t size = 0;
  };
  std::vector<Candidate> candidates;
  const FolderListing files = folder_files(folder);
  check_candidate_count(folder, files.files());
  for (const auto& f : files) {
    if (!is_prompt_file(f.name)) continue;
    const int score = project_prompt_score(f);
    const bool preferred = preferred_kind(f.name, preference);
    candidates.push_back({f, score, preferred});
  }
  if (candidates.empty()) throw UserError(folder_name(folder) + " 没有找到可读取的 TXT/MD/DOCX 文档");
  // The size only breaks ties, and most groups hold one candidate: no stat for it.
  if (candidates.size() > 1) {
    for (auto& c : candidates) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(c.file.path(), ec);
      c.size = ec ? 0 : size;
    }
  }
  natural_sort(candidates, [](const Candidate& c) { return c.file.name; });
  // The stable sort keeps the natural name order among full ties. Score decides first, then the
  // preferred kind, then the larger size. With "docx" preferred, "a.txt" and "b.docx" both at 44
  // give "b.docx".
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.preferred != b.preferred) return a.preferred;
    return a.size > b.size;
  });
  return candidates.front().file.path();
}

bool folder_has_project_material(const fs::path& folder) {
  const FolderListing files = folder_files(folder);
  bool media = false;
  for (const auto& f : files) {
    // A manifest answers yes at once, whatever else is in the folder, and this path has no count
    // check.
    if (is_manifest_name(f.name)) return true;
    media = media || is_media_file(f.name);
  }
  // Scoring reads every prompt; without media beside them the answer is already no.
  if (!media) return false;
  // Reached only with media present, so a folder of many documents and no media is never refused
  // here.
  check_candidate_count(folder, files.files());
  for (const auto& f : files) {
    if (is_prompt_file(f.name) && project_prompt_score(f) >= kMaterialScore) return true;
  }
  return false;
}

}  // namespace tav
