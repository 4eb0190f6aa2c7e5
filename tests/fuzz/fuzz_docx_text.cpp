// The Word text extractor on arbitrary archives and on arbitrary document.xml inside a real one.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desk/core/user_error.h"
#include "desk/projects/docx_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path folder = fs::temp_directory_path() / ("tavrine-fuzz-docx-" + std::to_string(getpid()));
  static const bool made = fs::create_directories(folder) || true;
  (void)made;
  if (size == 0) return 0;
  const fs::path file = folder / "提示词.docx";
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte chooses: the whole archive from the input, or the input as the body part.
  if (data[0] & 1) {
    tav::testing::write_docx(file, bytes);
  } else {
    tav::testing::write_file(file, bytes);
  }
  try {
    const std::string text = tav::extract_docx_text(file);
    if (text.size() > tav::MAX_DOCX_TEXT_BYTES) std::abort();
  } catch (const tav::UserError&) {
  }
  return 0;
}
