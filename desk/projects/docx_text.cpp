#include "desk/projects/docx_text.h"

#include <pugixml.hpp>

#include <cstring>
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

// Walks the element tree without recursion (a hostile document may nest very deeply), keeping
// the xmlns bindings in scope so that any prefix bound to the WordprocessingML namespace counts.
class BodyText {
 public:
  std::string collect(const pugi::xml_document& doc) {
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
    std::string joined;
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
      if (i) joined += '\n';
      joined += paragraphs_[i];
    }
    return trim(joined);
  }

 private:
  struct Frame {
    std::size_t bindings_before;
    bool paragraph;
  };

  void enter(const pugi::xml_node& node) {
    Frame frame{bindings_.size(), false};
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
        paragraphs_.emplace_back();
      } else if (local == "t" && !open_.empty()) {
        std::string text;
        for (pugi::xml_node c : node.children()) {
          if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
        }
        // An enclosing paragraph's text includes the text of the paragraphs nested in it.
        for (std::size_t index : open_) paragraphs_[index] += text;
      }
    }
    frames_.push_back(frame);
  }

  void leave() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    bindings_.resize(frame.bindings_before);
    if (frame.paragraph) open_.pop_back();
  }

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

  std::vector<std::pair<std::string_view, std::string_view>> bindings_;
  std::vector<Frame> frames_;
  std::vector<std::size_t> open_;
  std::vector<std::string> paragraphs_;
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
    xml = zip.read(static_cast<std::uint64_t>(index));
  } catch (const ZipError&) {
    throw fail("不是有效的 Word 文档");
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
  if (!parsed) throw fail(std::string("word/document.xml 格式错误：") + parsed.description());
  BodyText body;
  return body.collect(doc);
}

}  // namespace tav
