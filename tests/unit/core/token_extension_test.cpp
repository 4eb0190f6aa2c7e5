/*
 * Checks the desk's control token, the key derived from it, the bundled extension's check and
 * install, and the control-port parser. Each test works in its own temporary folder. The Resources
 * fixture lays out a bundled extension beside a resource manifest of SHA-256 digests, and tests
 * damage one or the other before calling the verifier or the installer. The concurrent install
 * test runs a reader thread against repeated installs, and it must stop and join that thread
 * before any assertion can end the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/crypto.h"
#include "common/json_store.h"
#include "desk/core/config.h"
#include "desk/core/extension.h"
#include "desk/core/token.h"
#include "desk/core/user_error.h"
#include "tests/support/app_fixture.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// True for the empty string too, so the tests always pair it with a size check.
bool is_lower_hex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(ControlToken, CreatesTokenOnce) {
  TempDir dir;
  const fs::path home = dir / "settings";
  // The settings folder does not exist yet, so the call must create it before it writes the token.
  const std::string token = ensure_control_token(home);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(is_lower_hex(token));
  EXPECT_EQ(read_file(home / "codex_control_token.txt"), token);
  // No .tmp file may be left beside the token once it has been written.
  EXPECT_FALSE(fs::exists(home / "codex_control_token.tmp"));
  // A second call returns the stored token rather than making a new one.
  EXPECT_EQ(ensure_control_token(home), token);
}

TEST(ControlToken, ValidTokenIsKeptAsRead) {
  TempDir dir;
  // 48 upper-case hex characters count as valid, although a fresh token is 64 lower-case ones; the
  // 47-character case below shows that one fewer is refused.
  const std::string upper = std::string(48, 'A');
  // Trailing CR, LF and blanks are stripped from the returned value but stay in the file.
  write_file(dir / "codex_control_token.txt", upper + "\r\n  ");
  const auto before = fs::last_write_time(dir / "codex_control_token.txt");
  EXPECT_EQ(ensure_control_token(dir.path()), upper);
  EXPECT_EQ(read_file(dir / "codex_control_token.txt"), upper + "\r\n  ") << "never rewritten";
  EXPECT_EQ(fs::last_write_time(dir / "codex_control_token.txt"), before);
}

// A string that is too short, one with a non-hex letter, an empty one and one with non-text bytes
// each get a fresh 64-character token written over the file.
TEST(ControlToken, InvalidTokensAreReplaced) {
  const std::string cases[] = {
      std::string(47, 'a'),
      std::string(40, 'a') + "g" + std::string(23, 'a'),
      "",
      std::string("\xff\xfe") + std::string(62, 'a'),
  };
  for (const auto& content : cases) {
    TempDir dir;
    write_file(dir / "codex_control_token.txt", content);
    const std::string token = ensure_control_token(dir.path());
    EXPECT_EQ(token.size(), 64u) << content;
    EXPECT_TRUE(is_lower_hex(token));
    EXPECT_EQ(read_file(dir / "codex_control_token.txt"), token);
  }
}

TEST(AutomationKey, StableHmacOfToken) {
  const std::string token(64, 'b');
  const std::string key = derive_automation_key(token);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_TRUE(is_lower_hex(key));
  EXPECT_EQ(derive_automation_key(token), key);
  EXPECT_NE(derive_automation_key(std::string(64, 'c')), key);
  // The key is not the bare SHA-256 of the token, so the derivation adds something beyond plain
  // hashing.
  EXPECT_NE(key, sha256_hex(token));
}

// A resource folder with an extension and a manifest that the test can damage.
struct Resources {
  TempDir dir;
  Resources() {
    write_file(dir / "bundled_extension/manifest.json", "{\"manifest_version\": 3}");
    write_file(dir / "bundled_extension/icon/a.png", "png");
    // This file is in the bundle but not in the manifest: verification ignores it, yet install
    // still copies it.
    write_file(dir / "bundled_extension/unlisted.js", "not checked");
    // Maps each file's path, relative to bundled_extension, to its lower-case SHA-256 hex digest.
    manifest = Json{{"bundled_extension", Json{{"manifest.json", sha256_hex("{\"manifest_version\": 3}")},
                                               {"icon/a.png", sha256_hex("png")}}}};
    save();
  }
  // Tests edit `manifest` in place and call this to rewrite the file on disk.
  void save() { write_json(dir / "resource_manifest.json", manifest); }
  Json manifest;
};

// An empty string means the check passed; any exception other than UserError propagates and fails
// the test.
std::string failure_of(const fs::path& resources) {
  try {
    verify_bundled_extension(resources);
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(VerifyExtension, AcceptsMatchingFilesAndUpperCaseDigests) {
  Resources r;
  EXPECT_EQ(failure_of(r.dir.path()), "");
  std::string upper = r.manifest["bundled_extension"]["icon/a.png"];
  // The digest comparison ignores case, so an upper-cased copy of a valid digest still passes.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r.manifest["bundled_extension"]["icon/a.png"] = upper;
  r.save();
  EXPECT_EQ(failure_of(r.dir.path()), "");
}

TEST(VerifyExtension, FailureMessages) {
  const std::string missing_manifest = "程序完整性校验文件缺失，请重新下载官方版本";
  struct Case {
    const char* name;
    std::function<void(Resources&)> damage;
    std::string message;
  };
  // Each case starts from a fresh, valid fixture and applies exactly one damage.
  const Case cases[] = {
      {"no manifest file", [](Resources& r) { fs::remove(r.dir / "resource_manifest.json"); }, missing_manifest},
      {"manifest not json", [](Resources& r) { write_file(r.dir / "resource_manifest.json", "{"); }, missing_manifest},
      {"manifest a list", [](Resources& r) { write_file(r.dir / "resource_manifest.json", "[]"); }, missing_manifest},
      {"entry list empty",
       [](Resources& r) {
         // An empty entry list counts as a missing manifest, not as a pass with nothing to check.
         r.manifest["bundled_extension"] = Json::object();
         r.save();
       },
       missing_manifest},
      {"entry list not object",
       [](Resources& r) {
         r.manifest["bundled_extension"] = Json::array();
         r.save();
       },
       missing_manifest},
      {"climbs out",
       [](Resources& r) {
         // The target exists and its digest matches, so only the path check can refuse this entry.
         write_file(r.dir / "outside.txt", "x");
         r.manifest["bundled_extension"]["../outside.txt"] = sha256_hex("x");
         r.save();
       },
       "程序资源路径校验失败"},
      {"file altered", [](Resources& r) { write_file(r.dir / "bundled_extension/icon/a.png", "PNG"); },
       "程序资源已损坏或被修改：icon/a.png"},
      {"file missing", [](Resources& r) { fs::remove(r.dir / "bundled_extension/icon/a.png"); },
       "程序资源已损坏或被修改：icon/a.png"},
      {"listed folder",
       [](Resources& r) {
         // A directory listed as a file is refused, even with the digest of empty content.
         r.manifest["bundled_extension"]["icon"] = sha256_hex("");
         r.save();
       },
       "程序资源已损坏或被修改：icon"},
  };
  for (const auto& c : cases) {
    Resources r;
    c.damage(r);
    EXPECT_EQ(failure_of(r.dir.path()), c.message) << c.name;
  }
}

TEST(InstallExtension, MergesAndRefusesBeforeCopying) {
  Resources r;
  TempDir root;
  // The installer writes to this fixed, versioned folder under root/extension.
  const fs::path installed = root / "extension/orlenta-v1.4.3.5-uploadfix4";
  // Files already present: a stale copy of a shipped file, and one file the bundle does not ship.
  write_file(installed / "old-version-file.js", "left behind");
  write_file(installed / "icon/a.png", "stale");
  install_extension(r.dir.path(), root.path());
  EXPECT_EQ(read_file(installed / "icon/a.png"), "png");
  // Install merges, so files the bundle does not ship are left in place.
  EXPECT_EQ(read_file(installed / "old-version-file.js"), "left behind");
  EXPECT_EQ(read_file(installed / "unlisted.js"), "not checked");

  TempDir other;
  write_file(r.dir / "outside.txt", "x");
  r.manifest["bundled_extension"]["../outside.txt"] = sha256_hex("x");
  r.save();
  // The entry that climbs out makes verification fail before anything reaches the fresh root.
  EXPECT_THROW(install_extension(r.dir.path(), other.path()), UserError);
  EXPECT_FALSE(fs::exists(other / "extension")) << "nothing copied after a failed check";

  // The manifest still holds the climbing entry, yet the message is the missing-resource one, so
  // the presence of manifest.json is checked before any digest.
  fs::remove(r.dir / "bundled_extension/manifest.json");
  try {
    install_extension(r.dir.path(), other.path());
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "程序内缺少Orlenta扩展资源");
  }
}

// The whole file, or nothing when the system calls it busy: on Windows a replacing rename holds
// the new file for a moment, and an open that does not share deletion is refused meanwhile, as a
// file held by a virus scanner is. A reader is told so and tries again; it must never be told
// the file is missing, nor be handed part of it.
std::optional<std::string> read_unless_busy(const fs::path& path) {
  // Cleared first so that an EACCES left by an earlier call is not taken for this open's failure.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  // Only a refused open counts as busy; a missing file yields an empty string here, and the caller
  // counts that as broken.
  if (!in && errno == EACCES) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Browsers of other accounts read the installed copy while a launch refreshes it: 40 launches,
// one of which ships a changed file, and a reader that never sees a file short, empty or gone.
TEST(InstallExtension, AReaderNeverSeesAHalfWrittenFile) {
  Resources r;
  // Each script is 256 KiB, so a copy takes long enough for the reader to land inside one.
  const std::string before(256 * 1024, 'a');
  const std::string after(256 * 1024, 'b');
  const std::string manifest_text = "{\"manifest_version\": 3}";
  // Writes a new script and updates its digest, so the next install ships it.
  const auto ship = [&](const std::string& script) {
    write_file(r.dir / "bundled_extension/worker/background.js", script);
    r.manifest["bundled_extension"]["worker/background.js"] = sha256_hex(script);
    r.save();
  };
  ship(before);
  TempDir root;
  install_extension(r.dir.path(), root.path());
  const fs::path installed = root / "extension/orlenta-v1.4.3.5-uploadfix4";

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::atomic<long> broken{0};
  std::atomic<long> busy{0};
  // Reads both files until told to stop; a busy read is retried, and any content other than the
  // exact manifest plus one of the two whole scripts counts as broken.
  std::thread reader([&] {
    while (!stop) {
      const auto manifest = read_unless_busy(installed / "manifest.json");
      const auto script = read_unless_busy(installed / "worker/background.js");
      if (!manifest || !script) {
        ++busy;
        continue;
      }
      if (*manifest != manifest_text || (*script != before && *script != after)) ++broken;
      ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();
  // Exceptions are caught rather than left to end the test, because leaving scope while `reader`
  // is still joinable would call std::terminate.
  std::string failure;
  try {
    for (int launch = 0; launch < 40; ++launch) {
      if (launch == 20) ship(after);
      install_extension(r.dir.path(), root.path());
    }
  } catch (const std::exception& e) {
    failure = e.what();  // the reader is still to be joined
  }
  stop = true;
  reader.join();
  // This is asserted only after the join, for the same reason.
  ASSERT_EQ(failure, "") << "a refresh failed while the files were being read";
  // The counts go into the test report; busy reads are recorded but not limited.
  RecordProperty("reads", std::to_string(reads.load()));
  RecordProperty("broken_reads", std::to_string(broken.load()));
  RecordProperty("busy_reads", std::to_string(busy.load()));
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
  EXPECT_EQ(read_file(installed / "worker/background.js"), after);
  // No temporary file may be left in the installed tree after the last install.
  for (const auto& entry : fs::recursive_directory_iterator(installed)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }

  // A file that already holds the shipped bytes is not written at all.
  const auto old_time = fs::last_write_time(installed / "manifest.json") - std::chrono::hours(24 * 365);
  // Backdated by a year, so any rewrite, even one with identical bytes, would change the time.
  fs::last_write_time(installed / "manifest.json", old_time);
  install_extension(r.dir.path(), root.path());
  EXPECT_EQ(fs::last_write_time(installed / "manifest.json"), old_time);
}

TEST(InstallExtension, BuiltResourcesVerify) {
  // The manifest the build writes must match the files it copies.
  EXPECT_EQ(failure_of(testing::built_resource_dir()), "");
}

TEST(ControlPort, Table) {
  // With no value the port defaults to 18440, and the upper bound 65535 is accepted.
  EXPECT_EQ(parse_control_port(std::nullopt).port, 18440);
  EXPECT_EQ(parse_control_port(std::string("18441")).port, 18441);
  EXPECT_EQ(parse_control_port(std::string("65535")).port, 65535);
  // Zero, a value above 65535, an empty text, letters, a decimal, a sign, trailing text and
  // overflowing digits each give a non-empty error.
  for (const char* bad : {"0", "65536", "", "abc", "12.5", "-1", "80x", "999999"}) {
    EXPECT_FALSE(parse_control_port(std::string(bad)).error.empty()) << bad;
  }
}

}  // namespace
}  // namespace tav
