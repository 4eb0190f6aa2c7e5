#include "tests/support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

#include "common/paths.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {

namespace {

// Unix file-type bits in octal; shifted into the upper 16 bits of the external attributes, they
// mark a regular file or a symbolic link.
constexpr std::uint32_t kRegular = 0100000;
constexpr std::uint32_t kLink = 0120000;

// Names that a writer might refuse or rewrite go in under a stand-in and are patched afterwards.
bool hostile(const std::string& name) {
  return name.find("..") != std::string::npos || name.find('\\') != std::string::npos ||
         name.find(':') != std::string::npos || (!name.empty() && name.front() == '/');
}

// A stand-in name of the same length that libzip stores as it is.
std::string placeholder(std::size_t index, std::size_t length) {
  std::string tag = "\x7f" + std::to_string(index) + "\x7f";
  // Names shorter than the tag, such as any two-byte name like "..", give an empty result, which
  // write_zip reports as an error.
  if (tag.size() > length) return {};
  return tag + std::string(length - tag.size(), '\x7e');
}

void check(bool ok, zip_t* archive, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + zip_strerror(archive));
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + path_text(path));
  std::vector<std::pair<std::string, std::string>> patches;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    const bool dir = m.kind == ZipMember::Kind::Directory;
    // zip_dir_add adds the trailing slash itself, so a directory name loses it here and the patch
    // pair puts it back on both sides.
    std::string stored = dir && !m.name.empty() && m.name.back() == '/' ? m.name.substr(0, m.name.size() - 1) : m.name;
    const std::string stand_in = hostile(stored) ? placeholder(i, stored.size()) : std::string();
    if (hostile(stored) && stand_in.empty()) throw std::runtime_error("name too short to place: " + stored);
    if (!stand_in.empty()) {
      // The pair carries the slash the directory entry will have, so the search matches the whole
      // stored name.
      patches.emplace_back(stand_in + (dir ? "/" : ""), stored + (dir ? "/" : ""));
      stored = stand_in;
    }
    zip_int64_t index;
    if (dir) {
      index = zip_dir_add(archive, stored.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      // With 0 as the last argument libzip does not free the buffer. It reads it only during
      // zip_close, so members must stay alive until then, which holds for the whole call.
      zip_source_t* source = zip_source_buffer(archive, m.content.data(), m.content.size(), 0);
      check(source != nullptr, archive, "source");
      index = zip_file_add(archive, stored.c_str(), source, ZIP_FL_ENC_GUESS);
      // A source the archive did not accept still belongs to the caller; one that was added
      // belongs to the archive.
      if (index < 0) zip_source_free(source);
    }
    check(index >= 0, archive, "add " + m.name);
    const auto idx = static_cast<zip_uint64_t>(index);
    // The fastest level: tests care that a member is packed, not how tightly.
    const bool set = m.deflate ? zip_set_file_compression(archive, idx, ZIP_CM_DEFLATE, 1) == 0
                               : zip_set_file_compression(archive, idx, ZIP_CM_STORE, 0) == 0;
    check(set, archive, "compression");
    if (m.kind == ZipMember::Kind::Symlink) {
      // Link entries are recorded as made on Unix, with the link type and rwxrwxrwx, in the upper
      // 16 bits where Unix modes are kept.
      check(zip_file_set_external_attributes(archive, idx, 0, ZIP_OPSYS_UNIX, (kLink | 0777) << 16) == 0, archive,
            "link");
    } else if (m.kind == ZipMember::Kind::File && m.mode != 0) {
      // A mode of 0 leaves the attributes as libzip sets them; otherwise the regular-file type is
      // joined to the given permission bits.
      check(zip_file_set_external_attributes(archive, idx, 0, ZIP_OPSYS_UNIX, (kRegular | m.mode) << 16) == 0, archive,
            "mode");
    }
  }
  // libzip writes the file only on close, so a failure in any member's data shows up here.
  check(zip_close(archive) == 0, archive, "close");

  if (patches.empty()) return;
  std::string bytes = read_file(path);
  for (const auto& [from, to] : patches) {
    std::size_t found = 0;
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
      bytes.replace(at, from.size(), to);
      ++found;
    }
    // Once in the local header, once in the central directory.
    if (found != 2) throw std::runtime_error("could not place member name " + to);
  }
  // Every replacement keeps the length, so the offsets recorded in the archive still point at the
  // right headers.
  write_file(path, bytes);
}

namespace {

// Escapes &, <, > and the double quote so paragraph text cannot close the <t> element early; all
// other bytes, UTF-8 sequences included, pass through unchanged.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string word_document_xml(const std::vector<std::string>& paragraphs, const std::string& prefix) {
  // With prefix "w", elements come out as <w:p> under xmlns:w; with "", they are plain <p> under
  // the default xmlns.
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string binding = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + p + "document " + binding +
                    "=\"" + WORD_NAMESPACE + "\"><" + p + "body>";
  for (const auto& text : paragraphs) {
    // The xml: prefix is predeclared by XML, so it needs no binding even when the Word prefix is
    // empty.
    xml += "<" + p + "p><" + p + "r><" + p + "t xml:space=\"preserve\">" + xml_escape(text) + "</" + p + "t></" + p +
           "r></" + p + "p>";
  }
  xml += "</" + p + "body></" + p + "document>";
  return xml;
}

std::string word_document_with_body(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" +
         std::string(WORD_NAMESPACE) + "\"><w:body>" + body + "</w:body></w:document>";
}

void write_docx(const std::filesystem::path& path, const std::string& document_xml, bool deflate) {
  // With only the Default entry, word/document.xml would get the generic application/xml type; the
  // Override gives it the Word main-document type.
  const std::string content_types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  ZipMember body = zip_file("word/document.xml", document_xml);
  body.deflate = deflate;
  // [Content_Types].xml is always stored; only the document part follows deflate.
  write_zip(path, {zip_file("[Content_Types].xml", content_types), std::move(body)});
}

}  // namespace tav::testing
