/*
 * Helpers behind project_test_support.h: make_tree builds fixture files from a table,
 * tree_snapshot lists a tree in a fixed order, and the ProjectContext constructor points every
 * path at the temporary directory.
 */
#include "tests/unit/projects/project_test_support.h"

#include <algorithm>
#include <sstream>

#include "common/paths.h"
#include "tests/support/zip_builder.h"

namespace tav::testing {

namespace fs = std::filesystem;

void make_tree(const fs::path& root, const FileTable& files) {
  for (const auto& [relative, content] : files) {
    const fs::path path = root / u8_path(relative);
    // A trailing "/" creates the folder and writes no file.
    if (!relative.empty() && relative.back() == '/') {
      fs::create_directories(path);
    } else if (relative.size() > 5 && relative.substr(relative.size() - 5) == ".docx") {
      std::vector<std::string> paragraphs;
      std::istringstream lines(content);
      // getline splits on "\n" only, so a "\r" before it stays in the paragraph text, and a
      // leading "\n" yields an empty first paragraph.
      for (std::string line; std::getline(lines, line);) paragraphs.push_back(line);
      write_docx(path, word_document_xml(paragraphs));
    } else {
      write_file(path, content);
    }
  }
}

std::vector<std::string> tree_snapshot(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::ostringstream line;
    line << path_text(e.path().lexically_relative(root));
    if (e.is_regular_file()) line << " " << e.file_size() << " " << e.last_write_time().time_since_epoch().count();
    entries.push_back(line.str());
  }
  // Sorting removes any dependence on the directory iteration order, so two snapshots compare
  // equal whenever the tree is unchanged.
  std::sort(entries.begin(), entries.end());
  return entries;
}

ProjectContext::ProjectContext() {
  config.settings_home = dir / "home";
  state.data_root = dir / "data";
  // The data root is created up front so the first save has a folder to write into.
  fs::create_directories(state.data_root);
  clock.set_local("2026-03-05 10:00:00");
  accounts.attach_videos(videos);
}

}  // namespace tav::testing
