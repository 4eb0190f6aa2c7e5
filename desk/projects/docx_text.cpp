/*
 * Extracts the body text of a Word document within fixed size bounds. extract_docx_text checks the
 * declared sizes of word/document.xml against the unpacked and ratio bounds, reads the part up to
 * the smaller bound, and parses it in place with pugixml. BodyText then walks the tree without
 * recursion, tracking namespace declarations, records each paragraph as a span of one text buffer,
 * and joins the spans only after checking their total. Every failure becomes a UserError naming
 * the folder and the file.
 */
#include "desk/projects/docx_text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "common/zip_reader.h"
#include "desk/core/user_error.h"
#include "desk/projects/file_kinds.h"

namespace tav {

namespace {

constexpr std::string_view kWordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kWordStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";

// Built once; shifting by 20 gives whole megabytes, so 32 << 20 bytes reads as 32.
const std::string kXmlTooLarge = "word/document.xml 解压后超过 " + std::to_string(MAX_DOCX_XML_BYTES >> 20) + " MB";
const std::string kRatioTooHigh =
    "word/document.xml 的压缩比超过 " + std::to_string(MAX_DOCX_RATIO) + " 倍，疑似压缩炸弹";
const std::string kTextTooLarge = "正文超过 " + std::to_string(MAX_DOCX_TEXT_BYTES >> 20) + " MB";

// Walks the element tree without recursion (a hostile document may nest very deeply), keeping
// the xmlns bindings in scope so that any prefix bound to the WordprocessingML namespace counts.
class BodyText {
 public:
  // The joined paragraph texts, or nothing when they would exceed MAX_DOCX_TEXT_BYTES.
  std::optional<std::string> collect(const pugi::xml_document& doc) {
    // Pre-order walk: an element is entered on the way down and left when the walk moves past it,
    // so frames_ mirrors the open elements; a childless element is left in the inner loop right
    // after it is entered.
    pugi::xml_node cur = doc.first_child();
    while (cur) {
      if (cur.type() == pugi::node_element) {
        enter(cur);
        if (pugi::xml_node child = cur.first_child()) {
          cur = child;
          continue;
        }
      }
      while (cur) {
        if (cur.type() == pugi::node_element) leave();
        if (pugi::xml_node next = cur.next_sibling()) {
          cur = next;
          break;
        }
        cur = cur.parent();
        if (cur == doc) cur = pugi::xml_node();
      }
    }
    // Nested paragraphs repeat their text in every enclosing one, so the result can outgrow
    // the document many times over: measure it before building it.
    std::size_t total = paragraphs_.empty() ? 0 : paragraphs_.size() - 1;
    // The total starts at one LF per gap between paragraphs, so three paragraphs begin at 2.
    for (const Span& p : paragraphs_) {
      total += p.end - p.begin;
      if (total > MAX_DOCX_TEXT_BYTES) return std::nullopt;
    }
    std::string joined;
    joined.reserve(total);
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
      if (i) joined += '\n';
      joined.append(text_, paragraphs_[i].begin, paragraphs_[i].end - paragraphs_[i].begin);
    }
    return trim(joined);
  }

 private:
  struct Frame {
    std::size_t bindings_before;
    bool paragraph;
  };
  struct Span {
    std::size_t begin;
    std::size_t end;
  };

  void enter(const pugi::xml_node& node) {
    Frame frame{bindings_.size(), false};
    // Declarations are added before the element's own name is checked, because they apply to the
    // element that carries them.
    for (pugi::xml_attribute a : node.attributes()) {
      const std::string_view name = a.name();
      if (name == "xmlns") {
        bindings_.emplace_back("", a.value());
      } else if (name.size() > 6 && name.substr(0, 6) == "xmlns:") {
        bindings_.emplace_back(name.substr(6), a.value());
      }
    }
    std::string_view local;
    if (in_word_namespace(node.name(), local)) {
      if (local == "p") {
        frame.paragraph = true;
        open_.push_back(paragraphs_.size());
        paragraphs_.push_back({text_.size(), text_.size()});
      } else if (local == "t" && !open_.empty()) {
        // All text lies in one buffer in document order, so a paragraph's text, nested
        // paragraphs' text included, is the stretch from its opening to its closing.
        for (pugi::xml_node c : node.children()) {
          // Only direct text children of the text element are taken; with parse_ws_pcdata, a text
          // element holding only a space still adds that space.
          if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text_ += c.value();
        }
      }
    }
    frames_.push_back(frame);
  }

  void leave() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    bindings_.resize(frame.bindings_before);
    if (frame.paragraph) {
      // The span closes at the buffer's current end, so it covers the text of any paragraphs
      // nested inside.
      paragraphs_[open_.back()].end = text_.size();
      open_.pop_back();
    }
  }

  // An unprefixed name looks up the default binding ""; the innermost binding of the prefix
  // decides, and an unbound prefix never counts as Word.
  bool in_word_namespace(std::string_view qualified, std::string_view& local) const {
    std::string_view prefix;
    const std::size_t colon = qualified.find(':');
    if (colon == std::string_view::npos) {
      local = qualified;
    } else {
      prefix = qualified.substr(0, colon);
      local = qualified.substr(colon + 1);
    }
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->first == prefix) return it->second == kWordMain || it->second == kWordStrict;
    }
    return false;
  }

  // Views into the parsed document's names and values, valid only while that document is alive.
  std::vector<std::pair<std::string_view, std::string_view>> bindings_;
  std::vector<Frame> frames_;
  std::vector<std::size_t> open_;
  std::string text_;
  std::vector<Span> paragraphs_;
};

}  // namespace

std::string extract_docx_text(const std::filesystem::path& path) {
  const std::string file = path_text(path.filename());
  auto fail = [&](const std::string& why) {
    return UserError(folder_name(path.parent_path()) + " 的 Word 文档无法读取：" + file + "（" + why + "）");
  };
  std::string xml;
  try {
    ZipReader zip(path);
    const std::int64_t index = zip.find("word/document.xml");
    if (index < 0) throw fail("缺少 word/document.xml，不是 Word 文档");
    const ZipEntry& entry = *std::find_if(zip.entries().begin(), zip.entries().end(), [&](const ZipEntry& e) {
      return e.index == static_cast<std::uint64_t>(index);
    });
    // What the archive states is checked first; reading stops at the same bound, so a member
    // that understates its size gets no further.
    if (entry.size > MAX_DOCX_XML_BYTES) throw fail(kXmlTooLarge);
    // Capping before multiplying keeps the product from overflowing. Example: 5000 bytes packed
    // allow 500000, which the next line raises to the DOCX_RATIO_FREE_BYTES floor of 1 MB.
    const std::uint64_t packed_bound =
        entry.compressed_size > MAX_DOCX_XML_BYTES ? MAX_DOCX_XML_BYTES : entry.compressed_size * MAX_DOCX_RATIO;
    const std::uint64_t ratio_bound = std::max<std::uint64_t>(DOCX_RATIO_FREE_BYTES, packed_bound);
    if (entry.size > ratio_bound) throw fail(kRatioTooHigh);
    const std::uint64_t limit = std::min<std::uint64_t>(MAX_DOCX_XML_BYTES, ratio_bound);
    std::optional<std::string> read = zip.read_at_most(static_cast<std::uint64_t>(index), limit);
    // No value means the part outgrew the limit while it was being read; the message names
    // whichever bound that limit was.
    if (!read) throw fail(limit == MAX_DOCX_XML_BYTES ? kXmlTooLarge : kRatioTooHigh);
    xml = std::move(*read);
  } catch (const ZipError&) {
    throw fail("不是有效的 Word 文档");
  }
  pugi::xml_document doc;
  // Parsing in place makes doc point into xml, which is declared first and therefore outlives it;
  // parse_ws_pcdata keeps text nodes that hold only whitespace.
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
  if (!parsed) throw fail(std::string("word/document.xml 格式错误：") + parsed.description());
  BodyText body;
  std::optional<std::string> text = body.collect(doc);
  if (!text) throw fail(kTextTooLarge);
  return std::move(*text);
}

}  // namespace tav
