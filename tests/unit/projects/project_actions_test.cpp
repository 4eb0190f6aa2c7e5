/*
 * Tests the project actions that register_project_actions puts in an ActionTable over a
 * ProjectStore. Every call goes through table.envelope, which returns ok with a result or a
 * refusal with ok false, status 400 and the message; failure builds that refusal for comparison.
 * The tests cover inspecting a folder, and the create, update, list and delete cycle of project
 * records. They also cover how null members in an update are handled, the member order of replies,
 * and a full App answering the same actions and saving records under its data root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/paths.h"
#include "desk/projects/project_actions.h"
#include "desk/projects/project_store.h"
#include "tests/support/app_fixture.h"
#include "tests/unit/projects/project_test_support.h"

namespace tav {
namespace {

using testing::make_tree;
using testing::ProjectContext;

// Each test gets its own context, store and table; SetUp writes folder 项目 with group EP1, whose
// prompt holds a phrase no reply may contain.
struct ActionsTest : ::testing::Test {
  ProjectContext pc;
  // The store shares the context's job list, so a test can add a running job that blocks deletion.
  ProjectStore store{pc.ctx, pc.jobs};
  ActionTable table;
  void SetUp() override {
    register_project_actions(table, store);
    make_tree(pc.dir / "项目", {{"EP1/提示词.txt", "分镜段落1/1 不外传的提示词"}, {"EP1/1.png", ""}});
  }
  Json call(const std::string& action, const Json& payload) { return table.envelope(action, payload); }
  static Json failure(const std::string& message) { return {{"ok", false}, {"status", 400}, {"error", message}}; }
};

TEST_F(ActionsTest, InspectAnswersTheReducedResult) {
  const Json reply =
      call("inspect_project", {{"project_dir", path_text(pc.dir / "项目")}, {"prompt_preference", nullptr}});
  ASSERT_EQ(reply["ok"], true) << reply;
  const Json& result = reply["result"];
  EXPECT_EQ(result["scope"], "recursive_project_root");
  EXPECT_EQ(result["groups"][0]["attachments"],
            Json::parse(R"([{"name": "1.png", "kind": "image", "upload_position": 1}])"));
  // The whole reply is searched, so the prompt text may appear nowhere, not only outside result.
  EXPECT_EQ(reply.dump().find("不外传"), std::string::npos);
  EXPECT_EQ(call("inspect_project", {{"project_dir", path_text(pc.dir / "无")}}),
            failure("项目目录不存在：" + path_text(pc.dir / "无")));
  EXPECT_EQ(call("inspect_project", {{"project_dir", 12}}), failure("project_dir 必须是文本"));
}

TEST_F(ActionsTest, RecordLifecycleThroughTheTable) {
  const Json created = call("create_project_record", {{"project_dir", path_text(pc.dir / "项目")}});
  ASSERT_EQ(created["ok"], true) << created;
  const std::string id = created["result"]["project"]["id"];
  EXPECT_EQ(created["result"]["inspection"]["group_count"], 1);
  // The first record took its name from the folder, 项目, so a second record with that name is
  // refused.
  EXPECT_EQ(call("create_project_record", {{"name", "项目"}}), failure("已存在同名项目"));

  const Json updated = call("update_project_record", {{"project", id}, {"assignment_mode", "quota_smart"}});
  ASSERT_EQ(updated["ok"], true) << updated;
  EXPECT_EQ(updated["result"]["project"]["assignment_mode"], "quota_smart");
  // Switching the assignment mode to quota_smart yields exactly one warning.
  EXPECT_EQ(updated["result"]["warnings"].size(), 1u);

  const Json listed = call("list_projects", nullptr);
  ASSERT_EQ(listed["result"]["projects"].size(), 1u);
  EXPECT_EQ(listed["result"]["projects"][0], updated["result"]["project"]);

  // A job of this project in status uploading blocks deletion; once its status is error the delete
  // goes through, here naming the record by name instead of id.
  pc.job_list().push_back({{"project_id", id}, {"status", "uploading"}});
  EXPECT_EQ(call("delete_project_record", {{"project", id}}), failure("项目仍有执行中的任务，请先停止"));
  pc.job_list()[0]["status"] = "error";
  EXPECT_EQ(call("delete_project_record", {{"project", "项目"}})["result"]["deleted"], true);
  EXPECT_EQ(call("list_projects", Json::object())["result"]["projects"], Json::array());
  // After deletion the id no longer resolves, so an update is refused.
  EXPECT_EQ(call("update_project_record", {{"project", id}}), failure("没有找到项目：" + id));
}

TEST_F(ActionsTest, UpdateNamesAnUnknownProjectFirstAndTakesNullMembersAsChanges) {
  const Json created = call("create_project_record", {{"name", "甲"},
                                                      {"project_dir", path_text(pc.dir / "项目")},
                                                      {"account_pool", {"乙"}},
                                                      {"auto_submit", false},
                                                      {"output_dir", "别处"}});
  const std::string id = created["result"]["project"]["id"];
  // An unknown project is reported first, ahead of the bad output_dir and groups values.
  EXPECT_EQ(call("update_project_record", {{"project", "无"}, {"output_dir", 3}, {"groups", 1}}),
            failure("没有找到项目：无"));
  // A null name is refused, unlike the members that null resets below.
  EXPECT_EQ(call("update_project_record", {{"project", id}, {"name", nullptr}}), failure("项目名称不能为空"));
  const Json updated =
      call("update_project_record",
           {{"project_id", id}, {"account_pool", nullptr}, {"auto_submit", nullptr}, {"output_dir", nullptr}});
  ASSERT_EQ(updated["ok"], true) << updated;
  const Json& project = updated["result"]["project"];
  EXPECT_EQ(project["name"], "甲");
  EXPECT_EQ(project["account_pool"], Json::array());
  EXPECT_EQ(project["auto_submit"], true);
  EXPECT_EQ(project["output_dir"], path_text(pc.dir / "项目" / u8_path("Tavrine工作台_无水印视频")));
}

TEST_F(ActionsTest, RepliesKeepTheirMemberOrder) {
  // Collects keys in stored order, so the checks below catch a reply whose members come out
  // reordered.
  auto keys = [](const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  using Keys = std::vector<std::string>;
  const Json created = call("create_project_record", {{"project_dir", path_text(pc.dir / "项目")}})["result"];
  EXPECT_EQ(keys(created), (Keys{"project", "inspection"}));
  EXPECT_EQ(keys(created["inspection"]), (Keys{"group_count", "warnings"}));
  const std::string id = created["project"]["id"];
  EXPECT_EQ(keys(call("update_project_record", {{"project", id}})["result"]), (Keys{"project", "warnings"}));
  EXPECT_EQ(keys(call("delete_project_record", {{"project", id}})["result"]), (Keys{"deleted", "project_id", "note"}));
}

TEST(ProjectActionsInApp, TheAppAnswersThemAndSavesIntoItsDataRoot) {
  testing::AppFixture f;
  App& app = f.start();
  const Json created = app.actions().envelope("create_project_record", {{"name", "应用内项目"}});
  ASSERT_EQ(created["ok"], true) << created;
  // The record is read straight from projects.json under the fixture's data root, showing it was
  // saved to disk.
  EXPECT_EQ(read_json(f.data_root() / "projects.json", Json())[0]["name"], "应用内项目");
  EXPECT_EQ(app.actions().envelope("list_projects", Json::object())["result"]["projects"][0]["name"], "应用内项目");
  // AppSeam reaches the App's store, which must hold the same single record.
  EXPECT_EQ(testing::AppSeam::projects(app).list_projects().size(), 1u);
  for (const char* action : {"inspect_project", "update_project_record", "delete_project_record"}) {
    EXPECT_TRUE(app.actions().has(action)) << action;
  }
}

}  // namespace
}  // namespace tav
