/*
 * Packs the items of a DiagnosticBundle into one zip and names that zip after a local time. Items
 * with a source path are read from disk at write time, and generated items use their content as it
 * is. Every non-binary member passes through one SecretMask loaded with the bundle's secrets
 * before it is added. A source that cannot be opened is skipped with a warning, but a read that
 * fails partway aborts the whole write.
 */
#include "desk/core/diagnostic_bundle.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/paths.h"
#include "common/secret_mask.h"
#include "common/zip_writer.h"

namespace tav {

namespace fs = std::filesystem;

// Reserves once, because the count is known from items, and keeps the items' order so the preview
// matches the zip.
std::vector<std::string> DiagnosticBundle::names() const {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const BundleItem& item : items) out.push_back(item.name);
  return out;
}

// Keeps only the digits of the time text and inserts '-' at the first space after exactly eight
// digits. "%Y-%m-%d %H:%M:%S" therefore gives eight date digits, '-', then six time digits.
std::string diagnostic_bundle_file_name(const std::string& local_time) {
  std::string stamp;
  for (const char c : local_time) {
    if (c >= '0' && c <= '9') stamp += c;
    if (stamp.size() == 8 && c == ' ') stamp += '-';
  }
  return "Tavrine诊断包-" + stamp + ".zip";
}

void write_diagnostic_bundle(const DiagnosticBundle& bundle, const fs::path& target, Diagnostics& diagnostics) {
  // One mask serves every member, so each listed secret is blanked the same way in all text
  // members.
  SecretMask mask;
  mask.set(bundle.secrets);
  // libzip tells only its own code for a folder it cannot use; the system's reason is clearer.
  fs::create_directories(target.parent_path());
  ZipWriter zip(target);
  for (const BundleItem& item : bundle.items) {
    // A copy, because the bundle is const and the text is redacted and moved into the zip below.
    std::string content = item.content;
    if (!item.source.empty()) {
      std::ifstream in(item.source, std::ios::binary);
      if (!in) {
        // A day file pruned or a report removed since the list was made.
        diagnostics.warning("diagnostics package", "left out, no longer readable: " + path_text(item.source));
        continue;
      }
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // An open file that fails mid-read throws rather than being skipped, because a truncated
      // member would look complete.
      if (in.bad()) {
        throw fs::filesystem_error("read", item.source, std::make_error_code(std::errc::io_error));
      }
    }
    // Binary members such as minidumps skip redaction, since replacing bytes would corrupt them.
    if (!item.binary) content = mask.redact(std::move(content));
    zip.add(item.name, std::move(content));
  }
  zip.close();
}

}  // namespace tav
