// The publisher's signing script produces release members the client accepts.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/crypto.h"
#include "common/paths.h"
#include "desk/update/update_manager.h"
#include "desk/update/update_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture_update_server.h"
#include "tests/support/manual_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/update/test_key.h"

#ifndef TAVRINE_SOURCE_DIR
#error "TAVRINE_SOURCE_DIR must name the source tree"
#endif

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// Runs the signing script under bash and fails the test, showing stderr, on a nonzero exit. Stdout
// is parsed without exceptions, so bad output becomes a discarded value that the later `is_object`
// asserts reject.
Json run_script(const std::vector<std::string>& args) {
  ChildOptions options;
  options.argv = {"/bin/bash", path_text(fs::path(TAVRINE_SOURCE_DIR) / "scripts" / "sign-update.sh")};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  const ChildResult r = run_child(options, "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return Json::parse(r.out, nullptr, false);
}

TEST(SignScript, ItsMembersAndKeyVerifyInTheClient) {
#ifdef _WIN32
  GTEST_SKIP() << "the script runs under bash";
#endif
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  TempDir dir;
  TestKey key;
  write_file(dir / "key.pem", key.private_pem());
  std::string package(300000, '\0');
  // A varying byte pattern rather than zeros, written to disk as the package the script reads.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 % 251);
  write_file(dir / "tavrine.zip", package);

  // The script is called two ways: with the package and key it prints the release members, and
  // with `--public-jwk` it prints the public key's coordinates.
  const Json members = run_script({path_text(dir / "tavrine.zip"), path_text(dir / "key.pem")});
  const Json jwk = run_script({"--public-jwk", path_text(dir / "key.pem")});

  ASSERT_TRUE(members.is_object());
  EXPECT_EQ(members["package_size"], package.size());
  EXPECT_EQ(members["sha256"], sha256_hex(package));
  // The signature decodes to 64 bytes, the raw form rather than DER.
  EXPECT_EQ(base64url_decode(members["signature"].get<std::string>())->size(), 64u);  // r || s
  ASSERT_TRUE(jwk.is_object());
  // The key rebuilt from the JWK must match the generated key coordinate for coordinate.
  const P256PublicKey built = p256_key_from_jwk(jwk["x"], jwk["y"]);
  EXPECT_EQ(built.x, key.public_key().x);
  EXPECT_EQ(built.y, key.public_key().y);

  FixtureUpdateServer service;
  service.set_package(package);
  RecordingSpawner spawner;
  UpdateConfig config;
  config.base_url = service.base_url();
  config.public_key = built;
  config.updates_dir = dir / "updates";
  // The script's members, plus a version and the fixture's download path, must pass a real
  // download and verification against the rebuilt key.
  Json release = members;
  release["latest_version"] = "2.0.0";
  release["download_endpoint"] = FixtureUpdateServer::kDownloadPath;
  const fs::path got = UpdateManager(config, spawner).download(release, std::nullopt, {});
  EXPECT_EQ(read_file(got), package);
}

}  // namespace
}  // namespace tav::testing
