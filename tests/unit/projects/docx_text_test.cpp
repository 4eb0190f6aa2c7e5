/*
 * Checks extract_docx_text, which turns a Word document's main XML into plain text, one line per
 * paragraph, joined by line feeds and trimmed at the ends. Each case writes a .docx with the zip
 * helpers into a temporary folder and compares the returned string. The tests fix that
 * WordprocessingML is recognised by its namespace URI rather than its prefix, and which elements
 * add text. Files that are not Word documents must raise UserError naming both the folder and the
 * file.
 */
#include <gtest/gtest.h>

#include "desk/core/user_error.h"
#include "desk/projects/docx_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace tav {
namespace {

using testing::TempDir;
using testing::word_document_with_body;
using testing::word_document_xml;
using testing::write_docx;

// Writes the XML as 分组/提示词.docx in a fresh TempDir and extracts it; the folder and file names only
// show up in error messages.
std::string docx_text(const std::string& document_xml) {
  TempDir dir;
  write_docx(dir / "分组/提示词.docx", document_xml);
  return extract_docx_text(dir / "分组/提示词.docx");
}

TEST(DocxText, ParagraphsJoinedWithLineFeedsAndTrimmed) {
  // Blank paragraphs at both ends are dropped, while the empty middle paragraph stays and gives
  // the double line feed.
  EXPECT_EQ(docx_text(word_document_xml({"  ", "第一段 <镜头>", "", "第二段", "  "})), "第一段 <镜头>\n\n第二段");
}

TEST(DocxText, NamespaceComesFromTheDeclarationNotThePrefix) {
  // The same text under prefix ns0 and under a default namespace reads the same.
  EXPECT_EQ(docx_text(word_document_xml({"甲", "乙"}, "ns0")), "甲\n乙");
  EXPECT_EQ(docx_text(word_document_xml({"默认命名空间"}, "")), "默认命名空间");
  // "w" bound to another namespace is not WordprocessingML; a nested rebinding is honoured.
  const std::string decoy =
      "<x:document xmlns:x=\"" + std::string(testing::WORD_NAMESPACE) +
      "\" xmlns:w=\"urn:other\"><x:body><w:p><w:r><w:t>不算</w:t></w:r></w:p><x:p><x:r><x:t>算</x:t></x:r></x:p>"
      "<x:p xmlns:x=\"urn:other\"><x:t>也不算</x:t></x:p></x:body></x:document>";
  // Only the x: paragraph bound to the Word namespace counts; the w: paragraph and the x:p rebound
  // to urn:other are skipped, leaving one word.
  EXPECT_EQ(docx_text(decoy), "算");
}

TEST(DocxText, TablesTextBoxesAndRunContent) {
  const std::string body =
      // Tabs, breaks and deleted text add nothing; several runs join; spaces are kept.
      "<w:p><w:r><w:t xml:space=\"preserve\">开头 </w:t><w:tab/><w:t>中</w:t><w:br/></w:r>"
      "<w:del><w:r><w:delText>删掉</w:delText></w:r></w:del><w:r><w:t>尾</w:t></w:r></w:p>"
      // A table: every cell paragraph counts.
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>格1</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>格2</w:t></w:r></w:p><w:p><w:r><w:t>格2b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      // A text box inside a paragraph: the outer paragraph includes its text, then it counts alone.
      "<w:p><w:r><w:t>外</w:t></w:r><w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox>"
      "<w:txbxContent><w:p><w:r><w:t>框内</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>"
      "<w:r><w:t>后</w:t></w:r></w:p>";
  // Traced: 开头 中尾 from the first paragraph, then one line for each of the three cell paragraphs,
  // then 外框内后 with the text box inline, and 框内 again on its own line.
  EXPECT_EQ(docx_text(word_document_with_body(body)), "开头 中尾\n格1\n格2\n格2b\n外框内后\n框内");
}

TEST(DocxText, NotAWordDocumentNamesFolderAndFile) {
  TempDir dir;
  testing::write_file(dir / "组A/plain.docx", "这不是压缩包");
  testing::write_zip(dir / "组A/empty.docx", {{"word/other.xml", "<a/>"}});
  // Three refusals: bytes that are no zip, a zip holding only word/other.xml, and a document whose
  // XML breaks off.
  write_docx(dir / "组A/broken.docx", "<w:document xmlns:w=\"x\"><w:body>");
  for (const char* name : {"plain.docx", "empty.docx", "broken.docx"}) {
    try {
      extract_docx_text(dir / "组A" / name);
      // Reached only when no exception is thrown; an exception other than UserError escapes and
      // fails the test as well.
      ADD_FAILURE() << name;
    } catch (const UserError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("组A"), std::string::npos) << message;
      EXPECT_NE(message.find(name), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace tav
