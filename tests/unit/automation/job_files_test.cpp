/*
 * Tests JobFileRoutes, which returns a job's attachment path and copies its prompt or one asset to
 * a clipboard. It finds jobs only in the copy last published to JobFilesDirectory. The fixture
 * builds a project folder whose group folder holds a real file, symlinks leading in and out, a
 * missing entry, a ".." path, a sibling folder sharing the group's name as prefix, and a
 * subdirectory. It then publishes four jobs with varied folders and malformed fields. A recording
 * clipboard captures what is set or throws a UserError on demand, so both copies and refusals can
 * be checked.
 */
#include "desk/automation/job_files.h"

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/paths.h"
#include "desk/core/user_error.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Every call throws a UserError carrying fail while it is non-empty, and then records nothing;
// otherwise each text or file list is appended in call order.
class RecordingClipboard : public Clipboard {
 public:
  void set_text(const std::string& text) override {
    if (!fail.empty()) throw UserError(fail);
    texts.push_back(text);
  }
  void set_files(const std::vector<fs::path>& paths) override {
    if (!fail.empty()) throw UserError(fail);
    files.push_back(paths);
  }
  std::vector<std::string> texts;
  std::vector<std::vector<fs::path>> files;
  std::string fail;
};

// Returns the text of a UserError thrown by fn, or "" when fn returns normally; any other
// exception type propagates.
std::string failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

class JobFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating symlinks can be refused by the system or filesystem; the test is then skipped with
    // that reason instead of failing.
    if (const std::string why = testing::symlinks_unavailable(dir.path()); !why.empty()) GTEST_SKIP() << why;
    // The root is resolved first, so expected paths compare equal to the resolved paths the routes
    // return.
    root = absolute_resolved(dir.path()) / u8_path("项目");
    group = root / "G1";
    write_file(group / "01.png", "png");
    write_file(root / "outside.png", "secret");
    write_file(root / "G1x" / "sibling.png", "secret");
    // escape.png sits inside the group but points outside it; alias.png points to a file inside.
    fs::create_symlink(root / "outside.png", group / "escape.png");
    fs::create_symlink(group / "01.png", group / "alias.png");
    fs::create_directories(group / "sub");
    Json attachments = Json::array();
    // This order fixes the indices used below: 0 real file, 1 escaping link, 2 missing file, 3
    // ".." path, 4 sibling-folder file, 5 internal link, 6 directory.
    for (const fs::path& p :
         {group / "01.png", group / "escape.png", group / "missing.png", group / ".." / "outside.png",
          root / "G1x" / "sibling.png", group / "alias.png", group / "sub"}) {
      attachments.push_back(Json{{"name", path_text(p.filename())}, {"path", path_text(p)}});
    }
    // job_root has an empty group folder, so only the project folder bounds it. job_nowhere has
    // neither folder. job_broken has a non-array attachments field and a numeric prompt.
    jobs = Json::array({
        Json{{"id", "job_a"},
             {"account_id", "acc_a"},
             {"group_folder", path_text(group)},
             {"project_dir", path_text(root)},
             {"prompt", "第一行\n😀"},
             {"attachments", attachments}},
        Json{{"id", "job_root"},
             {"account_id", "acc_a"},
             {"group_folder", ""},
             {"project_dir", path_text(root)},
             {"prompt", ""},
             {"attachments", attachments}},
        Json{{"id", "job_nowhere"}, {"account_id", "acc_a"}, {"attachments", attachments}},
        Json{{"id", "job_broken"}, {"account_id", "acc_a"}, {"attachments", "not a list"}, {"prompt", 5}},
    });
    // The routes read only this published copy; later edits to jobs reach them only through
    // another publish.
    directory.publish(jobs);
  }

  TempDir dir;
  fs::path root, group;
  Json jobs;
  JobFilesDirectory directory;
  RecordingClipboard clipboard;
  // Members are built in declaration order, so directory and clipboard exist before routes binds
  // to them.
  JobFileRoutes routes{directory, clipboard};
};

TEST_F(JobFilesTest, AssetsAreServedOnlyFromInsideTheGroupFolder) {
  // Returns the served path text, or "! " plus the error, so success and refusal compare in one
  // EXPECT_EQ.
  auto asset = [&](const std::string& job, long long index) {
    try {
      return path_text(routes.get_automation_asset(job, "acc_a", index));
    } catch (const UserError& e) {
      return std::string("! ") + e.what();
    }
  };
  EXPECT_EQ(asset("job_a", 0), path_text(group / "01.png"));
  EXPECT_EQ(asset("job_a", 1), "! 资产路径超出项目目录") << "a link leading out";
  EXPECT_EQ(asset("job_a", 2), "! 资产不存在：missing.png");
  EXPECT_EQ(asset("job_a", 3), "! 资产路径超出项目目录") << "a path climbing out";
  // G1x begins with the text "G1" yet is refused, so containment is not a plain text-prefix test.
  EXPECT_EQ(asset("job_a", 4), "! 资产路径超出项目目录") << "a sibling sharing the folder's name as prefix";
  EXPECT_EQ(asset("job_a", 5), path_text(group / "01.png")) << "a link inside resolves to its target";
  // An existing directory is reported as a missing asset, not served.
  EXPECT_EQ(asset("job_a", 6), "! 资产不存在：sub");
  // Both -1 and 7 (one past the seventh attachment) fall outside the list.
  EXPECT_EQ(asset("job_a", -1), "! 资产序号无效");
  EXPECT_EQ(asset("job_a", 7), "! 资产序号无效");
  // Here only the project folder bounds the job, so group/../outside.png lies inside and resolves
  // to root/outside.png.
  EXPECT_EQ(asset("job_root", 3), path_text(root / "outside.png"))
      << "without a group folder the project folder counts";
  // With no folder at all, even the existing file at index 0 is refused as outside.
  EXPECT_EQ(asset("job_nowhere", 0), "! 资产路径超出项目目录");
  // A non-array attachments field counts as an empty list, so every index is invalid.
  EXPECT_EQ(asset("job_broken", 0), "! 资产序号无效");
  // A job is found only by its id together with its account id; a wrong account or empty ids find
  // nothing.
  EXPECT_EQ(failure([&] { routes.get_automation_asset("job_a", "acc_b", 0); }), "找不到对应项目任务");
  EXPECT_EQ(failure([&] { routes.get_automation_asset("", "", 0); }), "找不到对应项目任务");
}

TEST_F(JobFilesTest, ClipboardCopies) {
  // chars counts code points: three CJK characters, a newline and one emoji give 5, where UTF-8
  // bytes would give 14 and UTF-16 units 6.
  EXPECT_EQ(routes.copy_automation_prompt_to_clipboard("job_a", "acc_a"),
            (Json{{"chars", 5}, {"sha256", sha256_hex("第一行\n😀")}}));
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{"第一行\n😀"});
  // An empty prompt and a non-string prompt are both refused as empty.
  EXPECT_EQ(failure([&] { routes.copy_automation_prompt_to_clipboard("job_root", "acc_a"); }), "完整提示词为空");
  EXPECT_EQ(failure([&] { routes.copy_automation_prompt_to_clipboard("job_broken", "acc_a"); }), "完整提示词为空");

  EXPECT_EQ(routes.copy_automation_asset_to_clipboard("job_a", "acc_a", 0),
            (Json{{"name", "01.png"}, {"index", 0}, {"path", path_text(group / "01.png")}}));
  ASSERT_EQ(clipboard.files.size(), 1u);
  EXPECT_EQ(clipboard.files[0], std::vector<fs::path>{group / "01.png"});
  // The refusal comes before set_files, so the recorded file lists stay at one.
  EXPECT_EQ(failure([&] { routes.copy_automation_asset_to_clipboard("job_a", "acc_a", 1); }), "资产路径超出项目目录");
  EXPECT_EQ(clipboard.files.size(), 1u) << "a refused asset never reaches the clipboard";

  // The clipboard's own UserError reaches the caller with its text unchanged.
  clipboard.fail = "系统剪贴板正被其他程序占用";
  EXPECT_EQ(failure([&] { routes.copy_automation_prompt_to_clipboard("job_a", "acc_a"); }),
            "系统剪贴板正被其他程序占用");
}

TEST_F(JobFilesTest, RequestsReadThePublishedCopyNotTheLiveList) {
  // These edits touch only the local list; the published copy still has acc_a and the 5-character
  // prompt.
  jobs[0]["account_id"] = "acc_b";
  jobs[0]["prompt"] = "改过";
  EXPECT_EQ(routes.copy_automation_prompt_to_clipboard("job_a", "acc_a")["chars"], 5);
  // After republishing, acc_a no longer matches, and acc_b sees "改过", 2 characters.
  directory.publish(jobs);
  EXPECT_EQ(failure([&] { routes.copy_automation_prompt_to_clipboard("job_a", "acc_a"); }), "找不到对应项目任务");
  EXPECT_EQ(routes.copy_automation_prompt_to_clipboard("job_a", "acc_b")["chars"], 2);

  // Two jobs with one id and account: the first in list order answers, as on the UI thread.
  Json twice = Json::array({jobs[0], jobs[0]});
  twice[1]["prompt"] = "second";
  directory.publish(twice);
  EXPECT_EQ(routes.copy_automation_prompt_to_clipboard("job_a", "acc_b")["chars"], 2);
}

}  // namespace
}  // namespace tav
