#pragma once
// Writes real ZIP archives and Word documents for tests with libzip. Member names are stored
// byte for byte, also names a careful writer would refuse or rewrite ("../x", "/abs", "a\\b", "C:/x").
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tav::testing {

struct ZipMember {
  enum class Kind { File, Directory, Symlink };
  std::string name;
  std::string content;  // a link's target for Symlink
  Kind kind = Kind::File;
  std::uint32_t mode = 0;  // Unix permission bits to record; 0 records none (links get 0777)
  bool deflate = false;    // compressed as Word and packers do; stored as is otherwise
};

// Creates missing parent folders; replaces an existing file.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipMember>& members);

inline ZipMember zip_file(std::string name, std::string content, std::uint32_t mode = 0) {
  return {std::move(name), std::move(content), ZipMember::Kind::File, mode};
}
inline ZipMember zip_deflated(std::string name, std::string content) {
  return {std::move(name), std::move(content), ZipMember::Kind::File, 0, true};
}
inline ZipMember zip_dir(std::string name) { return {std::move(name), "", ZipMember::Kind::Directory, 0}; }
inline ZipMember zip_link(std::string name, std::string target) {
  return {std::move(name), std::move(target), ZipMember::Kind::Symlink, 0777};
}

inline constexpr const char* WORD_NAMESPACE = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// word/document.xml with one paragraph (one run, one text, spaces kept, XML-escaped) per entry;
// `prefix` names the WordprocessingML prefix, "" for the default namespace.
std::string word_document_xml(const std::vector<std::string>& paragraphs, const std::string& prefix = "w");
// word/document.xml around a ready <w:body> content (prefix "w").
std::string word_document_with_body(const std::string& body);
// A .docx package holding `document_xml` as word/document.xml, stored or deflated.
void write_docx(const std::filesystem::path& path, const std::string& document_xml, bool deflate = false);

}  // namespace tav::testing
