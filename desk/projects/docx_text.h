#pragma once
// Plain text of a Word document's body.
#include <filesystem>
#include <string>

namespace tav {

// The paragraphs of word/document.xml (nested ones too, in document order) joined with LF and
// trimmed. Throws UserError naming the folder and the file when the file is not a Word document.
std::string extract_docx_text(const std::filesystem::path& path);

}  // namespace tav
