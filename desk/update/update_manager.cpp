/*
 * Checks an update server for a release, downloads its package and hands it to a separate updater
 * process. check returns the server's release object, and download reads from it the endpoint,
 * version, size, SHA-256 and signature. download streams the package to a temporary file, checks
 * its size, digest and P-256 signature, and only then renames it into place. launch_installer then
 * starts the updater beside the executable. Failures surface as UpdateError carrying a user-facing
 * message.
 */
#include "desk/update/update_manager.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/http_client.h"
#include "common/json_limits.h"
#include "common/paths.h"
#include "common/text.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoService = "暂时无法连接更新服务器";
constexpr const char* kIncomplete = "更新信息不完整";
constexpr const char* kInterrupted = "更新包下载中断，请稍后重试";
// Cap on the error reply body kept for its message; anything past 64 KiB is dropped.
constexpr std::size_t kErrorBodyLimit = 65536;

// Strips every trailing slash, e.g. "base//" becomes "base", so appending a path that starts with
// a slash gives one separator.
std::string trimmed_base(const std::string& base) {
  std::string out = base;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool success_status(long status) { return status >= 200 && status < 300; }

// The version becomes part of a file name in the updates folder: it must stay one plain name.
bool usable_version(const std::string& version) {
  if (version.empty()) return false;
  // Rejects path separators, drive colons and control bytes, e.g. "1.2/x" fails on the slash while
  // "1.2.3" passes.
  return std::none_of(version.begin(), version.end(),
                      [](char c) { return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20; });
}

// Removes the temporary file unless the download was committed.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
  // Removal errors are absorbed by the error_code, so the destructor never throws while an
  // UpdateError is propagating.
  ~TempFileGuard() {
    if (armed_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void release() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

// Collects the reply in blocks: the package bytes go to the file and the digest, an error
// status's body is kept in memory for its message.
struct BlockWriter {
  std::ofstream& file;
  Sha256& digest;
  const DownloadProgress& progress;
  std::uint64_t expected;
  std::string block;
  std::string error_body;
  std::uint64_t count = 0;
  bool write_failed = false;

  // Returning false stops the transfer. Error bodies are appended up to the cap; success bytes are
  // cut into kBlockSize pieces, each written as soon as it fills, so memory holds at most one
  // block.
  bool take(long status, std::string_view bytes) {
    if (!success_status(status)) {
      if (error_body.size() < kErrorBodyLimit) error_body.append(bytes.substr(0, kErrorBodyLimit - error_body.size()));
      return true;
    }
    while (!bytes.empty()) {
      const std::size_t room = UpdateManager::kBlockSize - block.size();
      block.append(bytes.substr(0, room));
      bytes.remove_prefix(std::min(room, bytes.size()));
      if (block.size() == UpdateManager::kBlockSize && !flush()) return false;
    }
    return true;
  }

  // The digest and the count cover only bytes that reached the file. Progress is reported once per
  // flushed block, with an expected size of 0 when the release gave none.
  bool flush() {
    if (block.empty()) return true;
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!file) {
      write_failed = true;
      return false;
    }
    digest.update(block);
    count += block.size();
    block.clear();
    if (progress) progress(count, expected);
    return true;
  }
};

// Uses the server's message member when the error body is JSON carrying one, and the generic
// failure text otherwise.
std::string error_message(const std::string& body) {
  const Json parsed = parse_json_or_discarded(body);
  const std::string message = text_or_empty(member(parsed, "message"));
  return message.empty() ? "更新包下载失败" : message;
}

}  // namespace

UpdateManager::UpdateManager(UpdateConfig config, ProcessSpawner& spawner)
    : config_(std::move(config)), spawner_(spawner) {}

// A missing base URL, a transfer failure, a non-2xx status or a reply that is not a JSON object
// all give the no-service error.
Json UpdateManager::check() const {
  if (config_.base_url.empty()) throw UpdateError(kNoService);
  const std::string url =
      trimmed_base(config_.base_url) + "/api/v1/update?" +
      form_encode_pairs({{"current_version", config_.client_version}, {"channel", config_.channel}});
  HttpOptions options;
  options.headers = {{"User-Agent", user_agent()}};
  options.connect_timeout_ms = config_.check_timeout_ms;
  options.timeout_ms = config_.check_timeout_ms;
  HttpResponse reply;
  try {
    reply = http_get(url, options);
  } catch (const TransferError& e) {
    diagnostics_->caught("update check", e);
    throw UpdateError(kNoService);
  }
  if (!success_status(reply.status)) throw UpdateError(kNoService);
  Json release = parse_json_or_discarded(reply.body);
  if (release.is_discarded() || !release.is_object()) throw UpdateError(kNoService);
  return release;
}

fs::path UpdateManager::download(const Json& release, const std::optional<fs::path>& destination,
                                 const DownloadProgress& progress) const {
  const std::string endpoint = text_or_empty(member(release, "download_endpoint"));
  if (endpoint.empty()) throw UpdateError(kIncomplete);
  const std::string version = text_or_empty(member(release, "latest_version"));
  fs::path target;
  // An explicit destination skips the version check. Otherwise the version names the file, so an
  // empty or path-like version is refused before anything is written.
  if (destination) {
    target = *destination;
  } else {
    if (!usable_version(version)) throw UpdateError(kIncomplete);
    target = config_.updates_dir / u8_path("tavrine-" + version + ".zip");
  }
  if (config_.base_url.empty()) throw UpdateError(kInterrupted);
  // The temporary sits beside the target with its extension swapped, e.g. tavrine-1.2.zip
  // downloads as tavrine-1.2.download.
  fs::path temp = target;
  temp.replace_extension(".download");

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  const long long size_value = int_value(member(release, "package_size"), 0);
  // A missing, zero or negative package_size gives 0, which turns off the size check and percent
  // progress.
  const std::uint64_t expected = size_value > 0 ? static_cast<std::uint64_t>(size_value) : 0;

  TempFileGuard guard(temp);
  std::ofstream file(temp, std::ios::binary | std::ios::trunc);
  if (!file) throw UpdateError(kInterrupted);
  Sha256 digest;
  BlockWriter writer{file, digest, progress, expected};

  HttpOptions options;
  options.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"User-Agent", user_agent()}};
  options.connect_timeout_ms = config_.download_timeout_ms;
  // There is no overall time limit for a large package; instead the transfer fails once it stays
  // under 1 byte per second for the download timeout.
  options.timeout_ms = 0;
  options.low_speed_bytes = 1;
  options.low_speed_ms = config_.download_timeout_ms;
  const std::string body = compact_json(
      Json{{"version", version}, {"current_version", config_.client_version}, {"channel", config_.channel}});
  HttpResponse reply;
  try {
    reply = http_stream(trimmed_base(config_.base_url) + endpoint, &body, options,
                        [&writer](long status, std::string_view bytes) { return writer.take(status, bytes); });
  } catch (const TransferError& e) {
    diagnostics_->caught("update download", e);
    throw UpdateError(kInterrupted);
  }
  // An error status reports the server's message; its bytes went to error_body, not to the file.
  if (!success_status(reply.status)) throw UpdateError(error_message(writer.error_body));
  // The last partial block is still in memory after the stream ends and must be flushed before
  // closing.
  if (!writer.flush()) throw UpdateError(kInterrupted);
  file.close();
  if (!file) throw UpdateError(kInterrupted);

  if (expected > 0 && writer.count != expected) throw UpdateError("更新包大小校验失败");
  const std::string actual = digest.hex_digest();
  const std::string claimed = lower(text_or_empty(member(release, "sha256")));
  if (claimed.empty() || claimed != actual) throw UpdateError("更新包 SHA256 校验失败");
  // The signature is checked over the hex digest text, so the package bytes are covered through
  // the matching digest.
  if (!verify_digest_signature(config_.public_key, actual, text_or_empty(member(release, "signature")))) {
    throw UpdateError("更新包数字签名无效，已阻止安装");
  }

  fs::rename(temp, target, ec);
  if (ec) throw UpdateError(kInterrupted);
  // Disarmed only after the rename, so every earlier throw removes the temporary file.
  guard.release();
  return target;
}

void UpdateManager::launch_installer(const fs::path& package, const fs::path& executable_dir) const {
  const fs::path folder = fs::absolute(executable_dir);
  const fs::path updater = folder / program_file_name("TavrineUpdater");
  std::error_code ec;
  if (!fs::is_regular_file(updater, ec)) throw UpdateError("更新器缺失，请重新下载完整软件包");
  SpawnRequest request;
  request.argv = {path_text(updater),
                  "--package",
                  path_text(fs::absolute(package)),
                  "--target",
                  path_text(folder),
                  "--pid",
                  std::to_string(current_process_id()),
                  "--launch",
                  path_text(folder / program_file_name("TavrineDesk"))};
  request.working_dir = path_text(folder);
  try {
    spawner_.spawn(request);
  } catch (const std::exception& e) {
    diagnostics_->caught("update: starting the updater", e, DiagnosticLevel::error);
    throw UpdateError(std::string("更新器启动失败：") + e.what());
  }
}

// Clamped to 100 when more arrives than expected; e.g. 150 of 200 bytes gives 75.
std::optional<int> download_percent(std::uint64_t received, std::uint64_t expected) {
  if (expected == 0) return std::nullopt;
  return static_cast<int>(std::min<std::uint64_t>(100, received * 100 / expected));
}

std::string update_offer_text(const Json& release) {
  std::string notes = text_or_empty(member(release, "release_notes"));
  if (notes.empty()) notes = "该版本包含功能改进和问题修复。";
  std::string text;
  if (member(release, "forced") == Json(true)) text += "发现必须安装的重要更新。\n\n";
  text += "发现新版本 V" + text_or_empty(member(release, "latest_version")) + "\n\n" + notes + "\n\n" +
          "是否现在下载并安装？";
  return text;
}

// An empty or undecodable base64url signature fails without calling the verifier.
bool verify_digest_signature(const P256PublicKey& key, const std::string& digest_hex, const std::string& signature) {
  const auto bytes = base64url_decode(signature);
  if (!bytes || bytes->empty()) return false;
  return ecdsa_p256_verify(key, digest_hex, *bytes);
}

}  // namespace tav
