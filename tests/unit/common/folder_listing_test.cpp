/*
 * Checks list_folder against real temporary folders. Each test builds files, sub-folders or links
 * in a testing::TempDir, then lists the folder with an entry limit. It looks entries up by name
 * through find and compares the reported folder, regular_file, link and size fields. The cases
 * cover which entries appear, a name filter that still lists every entry with its type, links
 * reported by their target's type, and the listed and too_many flags at and past the limit or for
 * a path that is not a folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/folder_listing.h"
#include "common/paths.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Does a linear search for an exact name and returns the first match, or nullptr if there is none.
// The tests look entries up by name so they never depend on the order of the listing.
const ListedEntry* find(const FolderEntries& listing, const std::string& name) {
  const auto it = std::find_if(listing.entries.begin(), listing.entries.end(),
                               [&](const ListedEntry& e) { return e.name == name; });
  return it == listing.entries.end() ? nullptr : &*it;
}

TEST(ListFolder, TypesAndSizesOfFilesAndFolders) {
  testing::TempDir dir;
  // A non-ASCII name made through u8_path; it must come back equal to the plain string literal
  // used in the table below.
  testing::write_file(dir / u8_path("分镜词.txt"), "12345");
  testing::write_file(dir / "empty.png", "");
  fs::create_directory(dir / "sub");
  // A file inside the sub-folder. Because the count stays at three, the listing does not descend
  // into sub-folders.
  testing::write_file(dir / "sub/inner.png", "not listed");

  // The limit of 100 is far above the three entries, so too_many must stay false.
  const FolderEntries listing = list_folder(dir.path(), 100);
  ASSERT_TRUE(listing.listed);
  EXPECT_FALSE(listing.too_many);
  EXPECT_EQ(listing.entries.size(), 3u) << "neither . nor .. nor what a sub-folder holds";
  const struct {
    std::string name;
    bool folder, regular_file, link;
    std::uintmax_t size;
  } plain[] = {{"分镜词.txt", false, true, false, 5}, {"empty.png", false, true, false, 0}, {"sub", true, false, false, 0}};
  for (const auto& want : plain) {
    const ListedEntry* got = find(listing, want.name);
    // ASSERT stops this test before a null got could be dereferenced below.
    ASSERT_NE(got, nullptr) << want.name;
    EXPECT_EQ(got->folder, want.folder) << want.name;
    EXPECT_EQ(got->regular_file, want.regular_file) << want.name;
    EXPECT_EQ(got->link, want.link) << want.name;
    EXPECT_EQ(got->size, want.size) << want.name;
  }

}

TEST(ListFolder, SizesOfTheFilesAsked) {
  testing::TempDir dir;
  testing::write_file(dir / "01.png", "1234567");
  testing::write_file(dir / "note.txt", "123");
  const FolderEntries listing =
      list_folder(dir.path(), 100, [](std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == ".png"; });
  ASSERT_TRUE(listing.listed);
  ASSERT_NE(find(listing, "01.png"), nullptr);
  EXPECT_EQ(find(listing, "01.png")->size, 7u);
  ASSERT_NE(find(listing, "note.txt"), nullptr);
  EXPECT_TRUE(find(listing, "note.txt")->regular_file) << "its type is known without its size";
}

TEST(ListFolder, LinksAreReportedWithWhatTheyPointTo) {
  testing::TempDir dir;
  // symlinks_unavailable returns a non-empty reason when links cannot be made in this folder, and
  // the test skips with that reason instead of failing.
  if (const std::string why = testing::symlinks_unavailable(dir.path()); !why.empty()) GTEST_SKIP() << why;
  testing::write_file(dir / u8_path("分镜词.txt"), "12345");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / u8_path("分镜词.txt"), dir / "to-file.txt");
  fs::create_directory_symlink(dir / "sub", dir / "to-folder");
  // A link to a name that never exists has no target type. It is expected as neither folder nor
  // regular file, with size 0, but still marked as a link.
  fs::create_symlink(dir / "gone.png", dir / "dangling.png");
  const FolderEntries listing = list_folder(dir.path(), 100);
  ASSERT_TRUE(listing.listed);
  const struct {
    std::string name;
    bool folder, regular_file;
    std::uintmax_t size;
  } links[] = {{"to-file.txt", false, true, 5}, {"to-folder", true, false, 0}, {"dangling.png", false, false, 0}};
  for (const auto& want : links) {
    const ListedEntry* got = find(listing, want.name);
    ASSERT_NE(got, nullptr) << want.name;
    EXPECT_TRUE(got->link) << want.name;
    EXPECT_EQ(got->folder, want.folder) << want.name;
    EXPECT_EQ(got->regular_file, want.regular_file) << want.name;
    EXPECT_EQ(got->size, want.size) << want.name;
  }
}

TEST(ListFolder, StopsPastTheLimitAndReportsWhatCannotBeListed) {
  testing::TempDir dir;
  for (const char* name : {"a", "b", "c"}) testing::write_file(dir / name, name);
  // Exactly three entries with a limit of 3 is not too many. With a limit of 2, two entries are
  // kept and too_many is set.
  const FolderEntries at_limit = list_folder(dir.path(), 3);
  EXPECT_TRUE(at_limit.listed);
  EXPECT_FALSE(at_limit.too_many);
  EXPECT_EQ(at_limit.entries.size(), 3u);
  const FolderEntries past = list_folder(dir.path(), 2);
  EXPECT_TRUE(past.too_many);
  EXPECT_EQ(past.entries.size(), 2u);

  // A missing path and a regular file ("a") both fail: listed is false and no entries come back.
  for (const fs::path& unlistable : {dir / "missing", dir / "a"}) {
    const FolderEntries listing = list_folder(unlistable, 10);
    EXPECT_FALSE(listing.listed) << unlistable;
    EXPECT_TRUE(listing.entries.empty()) << unlistable;
  }
}

}  // namespace
}  // namespace tav
