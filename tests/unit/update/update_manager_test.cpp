// The update client against a local stand-in of the update service, with a key made here.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/version.h"
#include "desk/update/update_manager.h"
#include "desk/update/update_settings.h"
#include "tests/support/fixture_update_server.h"
#include "tests/support/manual_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/update/test_key.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// A package a little over two download blocks long.
std::string package_bytes() {
  // Two full blocks plus 12345 bytes, so a download reports two full blocks of progress and then
  // one partial block.
  std::string bytes(2 * UpdateManager::kBlockSize + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
  return bytes;
}

// Each test gets its own key, local update server, temporary folder and recording spawner, with
// the package digest computed once from the package bytes.
struct UpdateClient : ::testing::Test {
  TestKey key;
  FixtureUpdateServer service;
  TempDir dir;
  RecordingSpawner spawner;
  std::string package = package_bytes();
  std::string digest = sha256_hex(package);

  UpdateConfig config() {
    UpdateConfig c;
    // A trailing '/' is added; the check test's exact request target shows that the slash is not
    // doubled into the path.
    c.base_url = service.base_url() + "/";
    c.public_key = key.public_key();
    c.updates_dir = dir / "updates";
    return c;
  }

  // The signature covers the hex digest text, not the package bytes, and uses the raw r||s form.
  Json release() const {
    return Json{{"update_available", true},
                {"latest_version", "1.6.0"},
                {"download_endpoint", FixtureUpdateServer::kDownloadPath},
                {"package_size", package.size()},
                {"sha256", digest},
                {"signature", base64url_encode(key.sign_raw(digest))}};
  }

  fs::path target() const { return dir / "updates" / "tavrine-1.6.0.zip"; }

  // The message of a failed download, "" when it succeeded.
  std::string download_error(const Json& r) {
    // A fresh manager for each call; only `UpdateError` is caught, so any other exception fails
    // the test.
    UpdateManager manager(config(), spawner);
    try {
      manager.download(r, std::nullopt, {});
      return {};
    } catch (const UpdateError& e) {
      return e.what();
    }
  }

  std::vector<std::string> update_folder() const {
    std::vector<std::string> names;
    // A folder that was never created counts as empty, so "nothing left behind" holds whether or
    // not the attempt created it.
    if (!fs::exists(dir / "updates")) return names;
    for (const auto& e : fs::directory_iterator(dir / "updates")) names.push_back(path_text(e.path().filename()));
    return names;
  }
};

// A check is a GET with the current version and the stable channel in the query, the version in
// the user agent and an empty body; the reply is returned as received.
TEST_F(UpdateClient, CheckAsksWithVersionChannelAndAgent) {
  service.set_release(Json{{"update_available", false}});
  UpdateManager manager(config(), spawner);

  EXPECT_EQ(manager.check(), Json({{"update_available", false}}));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/update?current_version=" TAVRINE_VERSION "&channel=stable");
  EXPECT_EQ(requests[0].header("User-Agent"), "TavrineWorkbench/" TAVRINE_VERSION);
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(UpdateClient, CheckFailuresAllReadAsServiceUnreachable) {
  // Non-JSON bodies, non-objects, empty bodies, error statuses even with valid JSON, and over-deep
  // nesting must all give the same single message.
  const std::vector<std::pair<int, std::string>> replies = {
      {200, "<html>maintenance</html>"},
      {200, "[1, 2]"},
      {200, ""},
      {500, R"({"update_available": true})"},
      {404, R"({"message": "gone"})"},
      // Nested past the bound: refused before any value is built (copying it would recurse).
      {200, R"({"latest_version":"9.9.9","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}"}};
  for (const auto& [status, body] : replies) {
    SCOPED_TRACE(body);
    service.set_check_reply(status, body);
    UpdateManager manager(config(), spawner);
    try {
      manager.check();
      ADD_FAILURE() << "check succeeded";
    } catch (const UpdateError& e) {
      EXPECT_STREQ(e.what(), "暂时无法连接更新服务器");
    }
  }

  UpdateConfig closed = config();
  {
    // The server is started and destroyed inside this block, and only its address is kept
    // afterwards for the closed case.
    LoopbackServer gone;
    gone.start();
    closed.base_url = gone.base_url();
  }
  UpdateConfig none = config();
  none.base_url = "";
  for (const auto& c : {closed, none}) {
    UpdateManager manager(c, spawner);
    EXPECT_THROW(manager.check(), UpdateError);
  }
  // The closed and empty addresses never reach the fixture server, so its request count equals the
  // number of scripted replies.
  EXPECT_EQ(service.requests().size(), replies.size());
}

TEST_F(UpdateClient, DownloadVerifiesAndKeepsThePackageUnderItsVersionName) {
  service.set_package(package);
  // A leftover `.download` file must be replaced by this attempt, leaving only the finished zip in
  // the folder.
  write_file(dir / "updates" / "tavrine-1.6.0.download", "left over from an earlier attempt");
  UpdateManager manager(config(), spawner);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

  const fs::path result = manager.download(
      release(), std::nullopt, [&](std::uint64_t got, std::uint64_t total) { progress.emplace_back(got, total); });

  EXPECT_EQ(result, target());
  EXPECT_EQ(read_file(result), package);
  EXPECT_EQ(update_folder(), std::vector<std::string>{"tavrine-1.6.0.zip"});
  const std::uint64_t size = package.size();
  // Progress is reported after each block as cumulative bytes against the total, then once more
  // for the final partial block.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                          {UpdateManager::kBlockSize, size}, {2 * UpdateManager::kBlockSize, size}, {size, size}}));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, FixtureUpdateServer::kDownloadPath);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].header("User-Agent"), "TavrineWorkbench/" TAVRINE_VERSION);
  // The download request is a POST whose body is a JSON object.
  EXPECT_TRUE(Json::parse(requests[0].body).is_object());
}

TEST_F(UpdateClient, BothSignatureEncodingsAndAnyDigestCaseVerify) {
  service.set_package(package);
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Raw and DER signatures, padded base64url with "==", and an upper-case digest in the release
  // must all pass.
  const std::vector<std::pair<std::string, std::string>> variants = {
      {digest, base64url_encode(key.sign_raw(digest))},
      {upper, base64url_encode(key.sign_raw(digest))},
      {digest, base64url_encode(key.sign_der(digest))},
      {upper, base64url_encode(key.sign_der(digest)) + "=="},
  };
  for (const auto& [sha, signature] : variants) {
    SCOPED_TRACE(sha + " " + signature);
    Json r = release();
    r["sha256"] = sha;
    r["signature"] = signature;
    EXPECT_EQ(download_error(r), "");
    EXPECT_EQ(read_file(target()), package);
  }
  // Without a size only the digest and the signature count.
  Json unsized = release();
  unsized.erase("package_size");
  EXPECT_EQ(download_error(unsized), "");
}

// Every refusal, whether over size, digest, signature, transfer, server error or bad release
// fields, must leave the updates folder empty and write nothing outside it.
TEST_F(UpdateClient, EveryFailedCheckBlocksThePackageAndLeavesNoDownloadFile) {
  TestKey stranger;
  const auto with = [&](const char* field, Json value) {
    Json r = release();
    r[field] = std::move(value);
    return r;
  };
  const auto without = [&](const char* field) {
    Json r = release();
    r.erase(field);
    return r;
  };
  std::string altered = package;
  altered[1000] ^= 0x01;
  const std::string sig_error = "更新包数字签名无效，已阻止安装";

  struct Case {
    std::string label;
    Json release;
    std::function<void()> serve;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"size differs though the digest matches", with("package_size", package.size() + 1), nullptr,
       "更新包大小校验失败"},
      {"short download", release(), [&] { service.set_package(package.substr(0, 5000)); }, "更新包大小校验失败"},
      {"altered download", release(), [&] { service.set_package(altered); }, "更新包 SHA256 校验失败"},
      {"wrong digest", with("sha256", sha256_hex("other")), nullptr, "更新包 SHA256 校验失败"},
      {"no digest", without("sha256"), nullptr, "更新包 SHA256 校验失败"},
      {"no signature", without("signature"), nullptr, sig_error},
      {"undecodable signature", with("signature", "not*base64url!"), nullptr, sig_error},
      {"signature by another key", with("signature", base64url_encode(stranger.sign_raw(digest))), nullptr, sig_error},
      {"signature over the package bytes", with("signature", base64url_encode(key.sign_raw(package))), nullptr,
       sig_error},
      {"truncated signature", with("signature", base64url_encode(key.sign_raw(digest).substr(0, 63))), nullptr,
       sig_error},
      {"connection breaks off", release(), [&] { service.set_cut_download(package.substr(0, 70000), package.size()); },
       "更新包下载中断，请稍后重试"},
      {"error with a message", release(), [&] { service.set_download_reply(403, R"({"message":"授权已过期"})"); },
       "授权已过期"},
      {"error without JSON", release(), [&] { service.set_download_reply(502, "<h1>Bad gateway</h1>"); },
       "更新包下载失败"},
      {"error JSON without message", release(), [&] { service.set_download_reply(500, R"({"error":"x"})"); },
       "更新包下载失败"},
      {"no download address", without("download_endpoint"), nullptr, "更新信息不完整"},
      {"version that is a path", with("latest_version", "../../escape"), nullptr, "更新信息不完整"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The package is reset first because some serve steps replace what the server sends.
    service.set_package(package);
    if (c.serve) c.serve();
    // An old temporary file is taken over by the attempt and goes with it.
    const bool starts = c.release.contains("download_endpoint") && c.release["latest_version"] == "1.6.0";
    if (starts) write_file(dir / "updates" / "tavrine-1.6.0.download", "stale");
    EXPECT_EQ(download_error(c.release), c.message);
    EXPECT_EQ(update_folder(), std::vector<std::string>{});
    // The path-like version must not produce a file outside the updates folder.
    EXPECT_FALSE(fs::exists(dir / "escape.zip"));
  }
}

// The digest field may be given in any case, but the signature itself must be over the lower-case
// hex text; signing the upper-case text is refused.
TEST_F(UpdateClient, SignatureMustCoverTheLowerCaseDigestText) {
  service.set_package(package);
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json r = release();
  r["signature"] = base64url_encode(key.sign_raw(upper));
  EXPECT_EQ(download_error(r), "更新包数字签名无效，已阻止安装");
}

TEST_F(UpdateClient, LaunchInstallerHandsOverToTheUpdaterBesideTheProgram) {
  UpdateManager manager(config(), spawner);
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  try {
    // Without the updater program beside the binaries, `launch_installer` refuses and starts
    // nothing.
    manager.launch_installer(target(), bin);
    ADD_FAILURE() << "started without an updater";
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "更新器缺失，请重新下载完整软件包");
  }
  EXPECT_TRUE(spawner.started.empty());

  write_file(bin / program_file_name("TavrineUpdater"), "updater");
  manager.launch_installer(target(), bin);

  ASSERT_EQ(spawner.started.size(), 1u);
  const SpawnRequest& r = spawner.started[0];
  // The updater receives the package, the install folder, this process's id and the program to
  // relaunch, and it runs from the install folder.
  EXPECT_EQ(r.argv, (std::vector<std::string>{path_text(bin / program_file_name("TavrineUpdater")), "--package",
                                              path_text(target()), "--target", path_text(bin), "--pid",
                                              std::to_string(current_process_id()), "--launch",
                                              path_text(bin / program_file_name("TavrineDesk"))}));
  EXPECT_EQ(r.working_dir, path_text(bin));
}

TEST(UpdateSettings, BaseAddressComesFromTheSettingsWhenGiven) {
  // The settings value is used only when it is a non-empty string; empty, non-string or missing
  // values fall back to the default.
  EXPECT_EQ(update_base_url(Json{{"update_base_url", "https://updates.example"}}), "https://updates.example");
  EXPECT_EQ(update_base_url(Json{{"update_base_url", ""}}), default_update_base_url());
  EXPECT_EQ(update_base_url(Json{{"update_base_url", 5}}), default_update_base_url());
  EXPECT_EQ(update_base_url(Json::object()), default_update_base_url());
}

TEST(UpdateSettings, JwkCoordinatesMustBeThirtyTwoBytes) {
  TestKey key;
  const P256PublicKey k = key.public_key();
  const P256PublicKey parsed = p256_key_from_jwk(base64url_encode(k.x), base64url_encode(k.y));
  EXPECT_EQ(parsed.x, k.x);
  EXPECT_EQ(parsed.y, k.y);
  // A coordinate that does not decode to exactly 32 bytes yields a key with empty coordinates
  // rather than an exception; empty input does the same.
  EXPECT_TRUE(p256_key_from_jwk(base64url_encode(k.x.substr(1)), base64url_encode(k.y)).x.empty());
  EXPECT_TRUE(p256_key_from_jwk("", "").x.empty());
}

}  // namespace
}  // namespace tav::testing
