/*
 * Checks how discover_project_group_folders picks group folders under a root, and how
 * episodes_from_group_name reads episode numbers from a group name. Each test builds a throwaway
 * tree inside a TempDir with make_tree, where a group is a folder holding a prompt text file and
 * an image. The discovered folders are compared as paths relative to the root. The tests pin the
 * scope label, the natural order of results, the rule that folders inside a group are not
 * searched, a depth limit, and how links and unlistable folders are treated.
 */
#include <gtest/gtest.h>

#include <climits>
#include <system_error>

#include "common/paths.h"
#include "desk/projects/group_discovery.h"
#include "desk/projects/segments.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/projects/project_test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::FileTable;
using testing::make_tree;
using testing::TempDir;

// A group folder's two files, at `folder`.
FileTable group_at(const std::string& folder) {
  // The prompt file carries a segment marker and the image is empty; the tests treat this pair as
  // enough for a folder to count as a group.
  return {{folder + "/分镜词.txt", "分镜段落1/1"}, {folder + "/01.png", ""}};
}

// Turns each discovered folder into text relative to root, keeping discovery's order, so
// expectations need not know the temporary path; separators come out in the platform's preferred
// form, which is why the tests build them from preferred_separator.
std::vector<std::string> relative_groups(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : discover_project_group_folders(root).folders)
    out.push_back(path_text(f.lexically_relative(root)));
  return out;
}

TEST(GroupDiscovery, SingleGroupWhenTheFolderItselfHasMaterial) {
  TempDir dir;
  // The root is a group and also holds a group in inner; with scope single_group only the root
  // comes back, so discovery does not look below a folder that has material.
  make_tree(dir.path(), group_at("."));
  make_tree(dir.path(), group_at("inner"));
  const GroupFolders found = discover_project_group_folders(dir.path());
  EXPECT_EQ(found.scope, "single_group");
  ASSERT_EQ(found.folders.size(), 1u);
  EXPECT_EQ(found.folders[0], dir.path());
}

TEST(GroupDiscovery, NaturalOrderOfRelativePathsAndNoNesting) {
  TempDir dir;
  // Expected order: EP2 before ep2x (a prefix sorts first, case ignored), ep2x before EP10 (2 < 10
  // as numbers), 组2 before 组10, outer kept but outer/inner dropped for sitting inside a group, and
  // the 第1季 path after the ASCII names.
  for (const char* g : {"EP10", "EP2", "第1季/EP1", "ep2x/组2", "ep2x/组10", "outer", "outer/inner", "plain/a/b"}) {
    make_tree(dir.path(), group_at(g));
  }
  // A text file and an image whose text carries no prompt content do not make a group, so notes is
  // absent from the result.
  make_tree(dir.path(), {{"notes/readme.txt", "随便"}, {"notes/1.png", ""}});
  const GroupFolders found = discover_project_group_folders(dir.path());
  EXPECT_EQ(found.scope, "recursive_project_root");
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(relative_groups(dir.path()),
            (std::vector<std::string>{"EP2", "ep2x" + sep + "组2", "ep2x" + sep + "组10", "EP10", "outer",
                                      "plain" + sep + "a" + sep + "b", "第1季" + sep + "EP1"}));
}

TEST(GroupDiscovery, DepthEightIsFoundNineIsNot) {
  TempDir dir;
  // a's group sits eight levels below the root and is found; b's group at level nine is not, and b
  // itself holds no material.
  make_tree(dir.path(), group_at("a/2/3/4/5/6/7/8"));
  make_tree(dir.path(), group_at("b/2/3/4/5/6/7/8/9"));
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  std::string eight = "a";
  for (int i = 2; i <= 8; ++i) eight += sep + std::to_string(i);
  EXPECT_EQ(relative_groups(dir.path()), (std::vector<std::string>{eight}));

  TempDir only_deep;
  make_tree(only_deep.path(), group_at("1/2/3/4/5/6/7/8/9"));
  // A tree whose only group is too deep yields an empty list rather than an error.
  EXPECT_TRUE(discover_project_group_folders(only_deep.path()).folders.empty());
}

TEST(GroupDiscovery, LinksAreNotFollowedAndUnreadableFoldersAreSkipped) {
  TempDir outside;
  make_tree(outside.path(), group_at("real"));
  TempDir dir;
  // The helper returns a non-empty reason when links cannot be created here, and the test is
  // skipped with that reason.
  if (const std::string why = testing::symlinks_unavailable(dir.path()); !why.empty()) GTEST_SKIP() << why;
  make_tree(dir.path(), group_at("ok"));
  // link points at a real group outside the root; following it would add "link" to the result,
  // which the last check forbids.
  fs::create_directory_symlink(outside / "real", dir / "link");
  make_tree(dir.path(), group_at("locked/g"));
  fs::permissions(dir / "locked", fs::perms::none);
  std::error_code ec;
  // Whether this process can still list the stripped folder depends on its rights, so the check is
  // made rather than assumed, and the expectation below is chosen from it.
  const bool listable = fs::directory_iterator(dir / "locked", ec) != fs::directory_iterator() && !ec;
  const std::vector<std::string> groups = relative_groups(dir.path());
  // Rights are restored before the expectations run, so TempDir can remove the locked folder
  // afterwards.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  if (listable) {
    EXPECT_EQ(groups.size(), 2u) << "running with rights that read any folder";
  } else {
    EXPECT_EQ(groups, (std::vector<std::string>{"ok"}));
  }
  EXPECT_EQ(std::count(groups.begin(), groups.end(), "link"), 0);
}

TEST(Episodes, FromGroupNames) {
  // A reversed range keeps only its two ends, so EP05-EP03 gives {5, 3} while EP03-EP05 expands to
  // {3, 4, 5}.
  const std::pair<const char*, std::vector<long long>> cases[] = {
      {"第一组", {}},
      {"EP07", {7}},
      {"ep 007 开场", {7}},
      {"STEP2", {2}},  // no word boundary
      {"EP03-EP05", {3, 4, 5}},
      {"EP05-EP03", {5, 3}},
      {"EP1 EP300", {1, 300}},
      {"EP1-EP201", {}},                       // filled below: 201 values
      {"EP\u30002-ep\u30004-EP9", {2, 3, 4}},  // ideographic space is white space; a third value is ignored
      {"EP３", {3}},                           // full-width digit
      // Numbers past the integer range saturate; a range ending there must still end (found by fuzzing).
      {"EP99999999999999999999-EP99999999999999999999", {LLONG_MAX}},
      {"EP9223372036854775806-EP99999999999999999999", {LLONG_MAX - 1, LLONG_MAX}},
  };
  for (const auto& [name, episodes] : cases) {
    // EP1-EP201 is checked by count only, so its 201 values need not be written out; its entry in
    // cases is an empty placeholder.
    if (std::string(name) == "EP1-EP201") {
      EXPECT_EQ(episodes_from_group_name(name).size(), 201u);
      continue;
    }
    EXPECT_EQ(episodes_from_group_name(name), episodes) << name;
  }
}

}  // namespace
}  // namespace tav
