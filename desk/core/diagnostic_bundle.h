#pragma once
// The diagnostics package: what a support person needs in one zip. Which files go in is decided on
// the UI thread (the records live there); reading and packing them happens on a thread of its own.
#include <filesystem>
#include <string>
#include <vector>

#include "common/diagnostics.h"

namespace tav {

struct BundleItem {
  std::string name;              // inside the zip, "/" between folders
  std::filesystem::path source;  // a file read when the zip is written; empty: `content`
  std::string content;           // generated text
  bool binary = false;           // taken as it is (a minidump); text has its secrets blanked
};

struct DiagnosticBundle {
  std::vector<BundleItem> items;
  std::vector<std::string> secrets;  // blanked in every text member
  std::string file_name;             // the zip's name in the folder the user picks

  // The members' names, in order: what the user is shown before anything is written.
  std::vector<std::string> names() const;
};

// "Tavrine诊断包-YYYYMMDD-HHMMSS.zip" of a local time text "%Y-%m-%d %H:%M:%S".
std::string diagnostic_bundle_file_name(const std::string& local_time);

// Any thread. Writes the zip to `target`; a source file that is gone by now is left out (and noted
// in `diagnostics`). Throws the system's failure (in Chinese through user_failure_text); nothing
// is left behind then.
void write_diagnostic_bundle(const DiagnosticBundle& bundle, const std::filesystem::path& target,
                             Diagnostics& diagnostics);

}  // namespace tav
