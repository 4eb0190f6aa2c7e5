/*
 * Checks copy_file_replacing. The target must end up with exactly the source's bytes, whether it
 * existed, was longer or shorter, the source was empty or binary, or the names were non-ASCII, and
 * the source must stay unchanged. Failing copies throw filesystem_error and leave the existing
 * target and folder as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/file_copy.h"
#include "common/paths.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The updater and the extension install copy over files that are already there.
TEST(CopyFileReplacing, ReplacesOrCreatesTheTarget) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no target yet
    std::string source;
  };
  // "shorter over longer" catches leftover tail bytes. The binary row holds NUL, 0xff, CR LF and
  // 0x1a, bytes that text-mode or line-ending handling would change.
  const Case cases[] = {
      {"new file", nullptr, "fresh"},
      {"longer over shorter", "old", "the new, longer contents"},
      {"shorter over longer", "a long old file that must not leave a tail", "new"},
      {"empty over full", "old", ""},
      {"binary", "old", std::string("\0\xff\r\n\x1a", 5)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Non-ASCII names: on Windows these only survive as wide paths.
    const fs::path from = dir.path() / u8_path("新版本.exe");
    const fs::path to = dir.path() / u8_path("安装目录") / u8_path("程序.exe");
    write_file(from, c.source);
    fs::create_directories(to.parent_path());
    if (c.before) write_file(to, c.before);
    copy_file_replacing(from, to);
    EXPECT_EQ(read_file(to), c.source) << c.name;
    EXPECT_EQ(read_file(from), c.source) << c.name << ": the source stays";
  }
}

TEST(CopyFileReplacing, FailuresThrowAndKeepTheTarget) {
  TempDir dir;
  write_file(dir / "target", "kept");
  write_file(dir / "source", "x");
  fs::create_directories(dir / "folder");
  struct Case {
    const char* name;
    fs::path from;
    fs::path to;
  };
  const Case cases[] = {
      {"missing source", dir / "missing", dir / "target"},
      {"source is a folder", dir / "folder", dir / "target"},
      {"target folder missing", dir / "source", dir / "nowhere/target"},
      {"target is a folder", dir / "source", dir / "folder"},
  };
  for (const auto& c : cases) {
    try {
      copy_file_replacing(c.from, c.to);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const fs::filesystem_error& e) {
      // path1 is the source even when the target is what failed, as in the folder-as-target case.
      EXPECT_EQ(e.path1(), c.from) << c.name;
    }
    // A failed copy leaves the existing target's contents and the folder untouched.
    EXPECT_EQ(read_file(dir / "target"), "kept") << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "folder")) << c.name;
  }
}

}  // namespace
}  // namespace tav
