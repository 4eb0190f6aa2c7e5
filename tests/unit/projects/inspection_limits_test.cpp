// Hostile project folders: oversized and nested Word documents, zip bombs, huge prompt files and
// crowded folders are refused with a message naming the file or folder, quickly and in bounded memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/paths.h"
#include "desk/projects/docx_text.h"
#include "desk/projects/file_kinds.h"
#include "desk/projects/inspection.h"
#include "desk/projects/prompt_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/unit/projects/project_test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::make_tree;
using testing::TempDir;
using testing::word_document_with_body;
using testing::write_docx;

// `levels` paragraphs each inside the previous one, each with its own `text` before the next.
std::string nested_paragraphs(int levels, const std::string& text) {
  std::string body;
  for (int i = 0; i < levels; ++i) body += "<w:p><w:r><w:t>" + text + "</w:t></w:r>";
  for (int i = 0; i < levels; ++i) body += "</w:p>";
  return word_document_with_body(body);
}

// Rewrites the uncompressed size that the archive states for `member`, in the local header
// and in the central directory, leaving the compressed data as it is.
void state_size(const fs::path& archive, const std::string& member, std::uint32_t size) {
  std::string bytes = testing::read_file(archive);
  const auto patch = [&](const char* signature, std::size_t name_length_at, std::size_t name_at, std::size_t size_at) {
    std::size_t found = 0;
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
      std::uint16_t length = 0;
      std::memcpy(&length, bytes.data() + at + name_length_at, 2);
      if (bytes.compare(at + name_at, length, member) != 0 || length != member.size()) continue;
      std::memcpy(bytes.data() + at + size_at, &size, 4);
      ++found;
    }
    ASSERT_EQ(found, 1u) << member;
  };
  patch("PK\x03\x04", 26, 30, 22);
  patch("PK\x01\x02", 28, 46, 24);
  testing::write_file(archive, bytes);
}

std::string docx_error(const fs::path& file) {
  return error_of([&] { extract_docx_text(file); });
}

TEST(DocxLimits, NestedParagraphsAreLinearAndBounded) {
  TempDir dir;
  // Text at every level repeats in every enclosing paragraph: 2,000 levels of 5 bytes would
  // give 10 MB of text, 20,000 levels 1 GB.
  for (const int levels : {2000, 20000}) {
    write_docx(dir / "组B/深.docx", nested_paragraphs(levels, "镜头x"));
    EXPECT_EQ(docx_error(dir / "组B/深.docx"), "组B 的 Word 文档无法读取：深.docx（正文超过 8 MB）") << levels;
  }
  // Text only at the bottom: every paragraph holds it once, as Word would show it.
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "<w:p>";
  body += "<w:r><w:t>底</w:t></w:r>";
  for (int i = 0; i < 20000; ++i) body += "</w:p>";
  write_docx(dir / "组B/底.docx", word_document_with_body(body));
  const std::string text = extract_docx_text(dir / "组B/底.docx");
  EXPECT_EQ(text.size(), 20000u * 4 - 1);
  EXPECT_EQ(text.substr(0, 7), "底\n底");
}

TEST(DocxLimits, UnpackedSizeAndRatioAreBounded) {
  TempDir dir;
  // Blanks pack about a thousandfold: 40 MB in a document of some 40 KB.
  const std::string padding(40u << 20, ' ');
  write_docx(dir / "组C/大.docx", word_document_with_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>" + padding), true);
  EXPECT_EQ(docx_error(dir / "组C/大.docx"), "组C 的 Word 文档无法读取：大.docx（word/document.xml 解压后超过 32 MB）");

  // 2 MB under the size bound, but packed far beyond what any Word text packs.
  write_docx(dir / "组C/炸.docx",
             word_document_with_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>" + padding.substr(0, 2u << 20)), true);
  EXPECT_EQ(docx_error(dir / "组C/炸.docx"),
            "组C 的 Word 文档无法读取：炸.docx（word/document.xml 的压缩比超过 100 倍，疑似压缩炸弹）");

  // The same 40 MB claiming to be 1,000 bytes: reading stops at the bound all the same.
  write_docx(dir / "组C/谎.docx", word_document_with_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>" + padding), true);
  state_size(dir / "组C/谎.docx", "word/document.xml", 1000);
  EXPECT_EQ(docx_error(dir / "组C/谎.docx"),
            "组C 的 Word 文档无法读取：谎.docx（word/document.xml 的压缩比超过 100 倍，疑似压缩炸弹）");

  // Ordinary documents of some size and a plain ratio still read.
  std::string paragraphs;
  for (int i = 0; i < 20000; ++i) paragraphs += "<w:p><w:r><w:t>第" + std::to_string(i) + "段画面</w:t></w:r></w:p>";
  write_docx(dir / "组C/长.docx", word_document_with_body(paragraphs), true);
  EXPECT_EQ(extract_docx_text(dir / "组C/长.docx").rfind("第0段画面\n第1段画面\n", 0), 0u);
}

TEST(PromptLimits, OversizedPromptFileIsRefusedByName) {
  TempDir dir;
  const std::string words = "分镜段落1/1 镜头画面\n";
  std::string big;
  while (big.size() <= MAX_PROMPT_FILE_BYTES) big += words;
  make_tree(dir.path(), {{"组D/大提示词.txt", big}, {"组D/01.png", "png"}});
  EXPECT_EQ(error_of([&] { read_project_prompt(dir / "组D/大提示词.txt"); }),
            "提示词文件过大：大提示词.txt（超过 8 MB）");
  // As the only prompt it scores by name alone, and reading it refuses the inspection.
  EXPECT_EQ(project_prompt_score(dir / "组D/大提示词.txt"), 40);
  EXPECT_EQ(
      error_of([&] { inspect_project_folder(path_text(dir / "组D"), Json::array({path_text(dir / "组D")}), "txt"); }),
      "提示词文件过大：大提示词.txt（超过 8 MB）");
  // At the bound it is still a prompt.
  std::string fits;
  while (fits.size() + words.size() <= MAX_PROMPT_FILE_BYTES) fits += words;
  fits.append(MAX_PROMPT_FILE_BYTES - fits.size(), ' ');
  testing::write_file(dir / "组D/大提示词.txt", fits);
  EXPECT_EQ(project_prompt_score(dir / "组D/大提示词.txt"), 40 + 100 + 8);
}

TEST(FolderLimits, CrowdedFoldersAreRefusedByName) {
  TempDir dir;
  make_tree(dir.path(), {{"项目/组E/分镜词.txt", "分镜段落1/1"}, {"项目/组E/01.png", "png"}});
  for (std::size_t i = 0; i < MAX_FOLDER_ENTRIES; ++i) {
    testing::write_file(dir / ("项目/帧/" + std::to_string(i) + ".png"), "");
  }
  // At the bound the folder is examined like any other.
  EXPECT_EQ(inspect_project_folder(path_text(dir / "项目"), Json(), "txt")["groups"].size(), 1u);
  testing::write_file(dir / "项目/帧/one-more.png", "");
  EXPECT_EQ(error_of([&] { inspect_project_folder(path_text(dir / "项目"), Json(), "txt"); }),
            "帧 中的文件超过 10000 个，已停止检查");

  TempDir docs;
  make_tree(docs.path(), {{"组F/01.png", "png"}});
  for (std::size_t i = 0; i <= MAX_PROMPT_CANDIDATES; ++i) {
    testing::write_file(docs / ("组F/" + std::to_string(i) + ".md"), "镜头画面");
  }
  EXPECT_EQ(error_of([&] { inspect_project_folder(path_text(docs.path()), Json(), "txt"); }),
            "组F 中的 TXT/MD/DOCX 文档超过 200 个，已停止检查");
}

}  // namespace
}  // namespace tav
