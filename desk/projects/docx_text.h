#pragma once
// Plain text of a Word document's body.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tav {

// Bounds no real prompt document comes near; each refusal names the file.
// The body part unpacked: a long novel's document.xml is a few megabytes.
inline constexpr std::uint64_t MAX_DOCX_XML_BYTES = 32ull << 20;
// Word XML packs 5 to 30 times; past 100 the archive is built to blow up. Small parts are
// harmless whatever their ratio.
inline constexpr std::uint64_t MAX_DOCX_RATIO = 100;
inline constexpr std::uint64_t DOCX_RATIO_FREE_BYTES = 1ull << 20;
// The extracted text (nested paragraphs repeat their text in each enclosing one).
inline constexpr std::size_t MAX_DOCX_TEXT_BYTES = 8u << 20;

// The paragraphs of word/document.xml (nested ones too, in document order) joined with LF and
// trimmed. Throws UserError naming the folder and the file when the file is not a Word document
// or passes one of the bounds above.
std::string extract_docx_text(const std::filesystem::path& path);

}  // namespace tav
