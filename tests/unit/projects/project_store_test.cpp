/*
 * Exercises ProjectStore both through the JSON control actions registered in SetUp and through its
 * typed create, update and remove calls, over a temporary material tree with two groups, EP1 and
 * EP2. Each test checks three places at once: the in-memory list reached through RecordSeam, the
 * projects file on disk, and the listener's change count. Together they pin down record defaults,
 * trimming, unique names, whole-payload validation that leaves everything untouched on refusal,
 * prompt-file choice per group, job counters, the delete guard and what survives a failed write.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "common/paths.h"
#include "desk/core/user_error.h"
#include "desk/projects/project_actions.h"
#include "desk/projects/project_store.h"
#include "tests/unit/projects/project_test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::make_tree;
using testing::ProjectContext;
using testing::read_file;

using testing::error_of;

// Member order matters: pc is declared first, so its context and job store exist before store is
// built from them, and material can be derived from pc.dir.
struct StoreTest : ::testing::Test {
  ProjectContext pc;
  ProjectStore store{pc.ctx, pc.jobs};
  ActionTable table;
  fs::path material = pc.dir / "素材";

  // Actions must be registered before any create, update or remove call, because those calls go
  // through table.handle by action name.
  void SetUp() override {
    register_project_actions(table, store);
    // EP2 holds a .txt and a .docx with the same text, so the txt preference picks the .txt until
    // that file is removed later and only the .docx is left.
    make_tree(material, {{"EP1/提示词.txt", "分镜段落1/2"},
                         {"EP1/1.png", ""},
                         {"EP2/提示词.txt", "分镜段落1/1"},
                         {"EP2/提示词.docx", "分镜段落1/1"},
                         {"EP2/1.png", ""}});
  }
  // The control forms: the payload read into the typed operation, and its reply.
  Json create(const Json& payload) { return table.handle("create_project_record", payload); }
  Json update(const Json& payload) { return table.handle("update_project_record", payload); }
  Json remove(const Json& payload) { return table.handle("delete_project_record", payload); }
  // A mutable reference to the store's own list, so tests can seed damaged records and compare
  // memory with the file directly.
  Json& projects() { return testing::RecordSeam::projects(store); }
  // Used against projects() to show that every accepted change also reached disk.
  Json stored() const { return read_json(pc.projects_file(), Json()); }
};

// The surrounding spaces in the name are trimmed, and the timestamps and the id's middle part come
// from the manual clock that ProjectContext sets.
TEST_F(StoreTest, CreateWithOnlyANameGivesAnEmptyProject) {
  const Json result = create({{"name", " 空项目 "}});
  ASSERT_EQ(projects().size(), 1u);
  const Json& r = projects()[0];
  // The id is "proj_", the clock's now() as a whole number, "_", then eight lowercase hex digits,
  // so only the hex tail is left open.
  EXPECT_TRUE(
      std::regex_match(r["id"].get<std::string>(),
                       std::regex("proj_" + std::to_string(static_cast<long long>(pc.clock.now())) + "_[0-9a-f]{8}")));
  EXPECT_EQ(r["name"], "空项目");
  EXPECT_EQ(r["project_dir"], "");
  EXPECT_EQ(r["groups"], Json::array());
  EXPECT_EQ(r["prompt_preference"], "txt");
  EXPECT_EQ(r["assignment_mode"], "manual");
  EXPECT_EQ(r["auto_submit"], true);
  EXPECT_EQ(r["auto_download"], true);
  EXPECT_EQ(r["output_dir"], "");
  EXPECT_EQ(r["created_at"], "2026-03-05 10:00:00");
  EXPECT_EQ(r["updated_at"], "2026-03-05 10:00:00");
  // One successful create both writes the file and notifies the listener exactly once.
  EXPECT_EQ(stored(), projects());
  EXPECT_EQ(pc.listener.project_changes, 1);
  EXPECT_EQ(result["inspection"], (Json{{"group_count", 0}, {"warnings", Json::array()}}));
  EXPECT_EQ(result["project"]["submitted_groups"], 0);
}

TEST_F(StoreTest, CreateFromAFolderNamesItAfterTheFolder) {
  // The trailing "/" is dropped from the stored directory, the name comes from the last folder,
  // and the text "否" is read as false for auto_download.
  const Json result = create({{"project_dir", path_text(material) + "/"},
                              {"assignment_mode", "round_robin"},
                              {"auto_download", "否"},
                              {"account_pool", {"甲"}},
                              {"account_mappings", {{"EP1", "甲"}}}});
  const Json& r = projects()[0];
  EXPECT_EQ(r["name"], "素材");
  EXPECT_EQ(r["project_dir"], path_text(material));
  // With no output_dir given, the output folder defaults to a fixed subfolder inside the material
  // directory.
  EXPECT_EQ(r["output_dir"], path_text(material / u8_path("Tavrine工作台_无水印视频")));
  EXPECT_EQ(r["auto_download"], false);
  EXPECT_EQ(r["account_pool"], (Json{"甲"}));
  // Groups come out in folder order, EP1 then EP2, each with the .txt prompt file because the
  // default preference is txt.
  EXPECT_EQ(r["groups"],
            Json::parse("[" +
                        Json{{"folder", path_text(material / "EP1")},
                             {"group", "EP1"},
                             {"prompt_file", path_text((material / u8_path("EP1/提示词.txt")).make_preferred())}}
                            .dump() +
                        "," +
                        Json{{"folder", path_text(material / "EP2")},
                             {"group", "EP2"},
                             {"prompt_file", path_text((material / u8_path("EP2/提示词.txt")).make_preferred())}}
                            .dump() +
                        "]"));
  EXPECT_EQ(result["inspection"]["group_count"], 2);
  EXPECT_EQ(result["inspection"]["warnings"].size(), 2u);
  EXPECT_EQ(result["project"]["group_count"], 2);
}

// Name checks apply to both create and update, and a rename to the project's own current name is
// allowed.
TEST_F(StoreTest, NamesAreUniqueAndNeverEmpty) {
  create({{"name", "甲"}});
  const Json second = create({{"name", "乙"}});
  EXPECT_EQ(error_of([&] { create({{"name", "甲"}}); }), "已存在同名项目");
  EXPECT_EQ(error_of([&] { create(Json::object()); }), "项目名称不能为空");
  // Renaming 乙 to 甲 collides with the other record even though 乙 itself is found.
  EXPECT_EQ(error_of([&] { update({{"project", "乙"}, {"name", "甲"}}); }), "已存在同名项目");
  EXPECT_EQ(error_of([&] { update({{"project", "乙"}, {"name", "  "}}); }), "项目名称不能为空");
  EXPECT_EQ(update({{"project", second["project"]["id"]}, {"name", "乙"}})["project"]["name"], "乙");
  EXPECT_EQ(update({{"name", "乙"}})["project"]["name"], "乙");  // the name also selects
  // "project_id" is accepted as the selector key alongside "project".
  EXPECT_EQ(error_of([&] { update({{"project_id", "proj_x"}}); }), "没有找到项目：proj_x");
  EXPECT_EQ(projects().size(), 2u);
}

// The empty folder exists but has no group material, so a project_dir alone is not enough to
// create a project.
TEST_F(StoreTest, RefusedCreationAddsNothing) {
  make_tree(pc.dir.path(), {{"空目录/", ""}});
  const std::pair<Json, std::string> cases[] = {
      {{{"project_dir", path_text(pc.dir / "空目录")}},
       "没有找到可导入的分组；请选择项目总目录、分组分集文件夹，或一个包含完整分镜词和素材的分组目录"},
      {{{"name", "x"}, {"account_pool", "甲"}}, "account_pool 必须是账号 ID 或名称的列表"},
      {{{"name", "x"}, {"account_pool", {1}}}, "account_pool 必须是账号 ID 或名称的列表"},
      {{{"name", "x"}, {"account_mappings", Json::array()}}, "account_mappings 必须是从分组到账号 ID 或名称的对象"},
      {{{"name", 5}}, "name 必须是文本"},
      {{{"name", "x"}, {"project_dir", Json::array()}}, "project_dir 必须是文本"},
  };
  // Every case is refused before anything is stored, so the file is never created and the listener
  // never fires.
  for (const auto& [payload, message] : cases) EXPECT_EQ(error_of([&] { create(payload); }), message) << payload;
  EXPECT_TRUE(projects().empty());
  EXPECT_FALSE(fs::exists(pc.projects_file()));
  EXPECT_EQ(pc.listener.project_changes, 0);
}

// Several cases pair a valid change, such as a new name or auto_submit, with a bad member, to show
// the whole payload is checked before any member is applied.
TEST_F(StoreTest, RefusedUpdatesLeaveTheRecordExactlyAsItWas) {
  const std::string id = create({{"name", "项目"}, {"project_dir", path_text(material)}})["project"]["id"];
  const Json before = projects();
  const std::string file_before = read_file(pc.projects_file());
  const std::string missing = path_text(pc.dir / "不存在");
  const std::pair<Json, std::string> cases[] = {
      {{{"project", id}, {"name", "新名"}, {"project_dir", missing}}, "项目目录不存在：" + missing},
      {{{"project", id}, {"name", "新名"}, {"groups", "EP1"}}, "groups 必须是分组列表"},
      {{{"project", id}, {"groups", {7}}}, "groups 的第 1 项必须是分组目录文本或含 folder 的对象"},
      {{{"project", id}, {"groups", {path_text(material / "EP2"), path_text(material / u8_path("无"))}}},
       "分组目录不存在：" + path_text(material / u8_path("无"))},
      {{{"project", id}, {"auto_submit", false}, {"account_mappings", "x"}},
       "account_mappings 必须是从分组到账号 ID 或名称的对象"},
      {{{"project", id}, {"output_dir", 3}}, "output_dir 必须是文本"},
  };
  for (const auto& [payload, message] : cases) {
    EXPECT_EQ(error_of([&] { update(payload); }), message) << payload;
    EXPECT_EQ(projects(), before) << payload;
    EXPECT_EQ(read_file(pc.projects_file()), file_before) << payload;
  }
  // The single change is the create at the top; none of the refusals notified.
  EXPECT_EQ(pc.listener.project_changes, 1);
}

TEST_F(StoreTest, UpdateGroupsPromptFilesAndFolder) {
  const std::string id = create({{"name", "项目"}, {"project_dir", path_text(material)}})["project"]["id"];
  // Moving the clock shows that updated_at follows each change while created_at keeps the creation
  // time.
  pc.clock.set_local("2026-03-05 11:00:00");
  // Two folders in reverse order are kept in that order, each with its chosen prompt file.
  Json r =
      update({{"project", id}, {"groups", {path_text(material / "EP2"), {{"folder", path_text(material / "EP1")}}}}});
  ASSERT_EQ(r["project"]["groups"].size(), 2u);
  EXPECT_EQ(r["project"]["groups"][0]["group"], "EP2");
  EXPECT_EQ(r["project"]["groups"][0]["prompt_file"],
            path_text((material / u8_path("EP2/提示词.txt")).make_preferred()));
  EXPECT_EQ(r["project"]["groups"][1]["group"], "EP1");
  EXPECT_EQ(r["project"]["updated_at"], "2026-03-05 11:00:00");
  EXPECT_EQ(r["project"]["created_at"], "2026-03-05 10:00:00");

  // The saved prompt file stays when only the preference changes.
  r = update({{"project", id}, {"prompt_preference", "docx"}});
  EXPECT_EQ(r["project"]["prompt_preference"], "docx");
  EXPECT_EQ(r["project"]["groups"][0]["prompt_file"],
            path_text((material / u8_path("EP2/提示词.txt")).make_preferred()));

  // A saved prompt file that disappeared refuses until the group is sent again without it.
  fs::remove(material / u8_path("EP2/提示词.txt"));
  // An update carrying only the selector still revalidates the saved groups, so the saved prompt
  // file that no longer exists blocks every later update.
  EXPECT_EQ(error_of([&] {
              update({{"project", id}});
            }),
            "EP2 指定的提示词文件不存在：" + path_text((material / u8_path("EP2/提示词.txt")).make_preferred()));
  // Sending the folder again without a prompt_file makes the store choose again, and the .docx is
  // now the only prompt file left.
  r = update({{"project", id}, {"groups", {path_text(material / "EP2")}}});
  EXPECT_EQ(r["project"]["groups"],
            Json::parse("[" +
                        Json{{"folder", path_text(material / "EP2")},
                             {"group", "EP2"},
                             {"prompt_file", path_text((material / u8_path("EP2/提示词.docx")).make_preferred())}}
                            .dump() +
                        "]"));

  // An empty folder empties the groups but keeps the output folder; the text is stored as written.
  r = update({{"project", id}, {"project_dir", "  "}});
  EXPECT_EQ(r["project"]["project_dir"], "");
  EXPECT_EQ(r["project"]["groups"], Json::array());
  EXPECT_EQ(r["warnings"], Json::array());
  EXPECT_EQ(r["project"]["output_dir"], path_text(material / u8_path("Tavrine工作台_无水印视频")));
  EXPECT_EQ(stored(), projects());
}

// The typed structs use designated initializers; members left unset keep their stored values,
// while a member set to an empty value is applied as a change.
TEST_F(StoreTest, TypedEditsChangeOnlyTheMembersThatHoldAValue) {
  // Name and output_dir are trimmed here just as on the JSON path.
  const CreatedProject created = store.create({.name = " 项目 ",
                                               .project_dir = path_text(material),
                                               .account_pool = {"甲"},
                                               .account_mappings = Json{{"EP1", "甲"}},
                                               .auto_download = false,
                                               .output_dir = " 出处 "});
  EXPECT_EQ(created.record, projects()[0]);
  EXPECT_EQ(created.record["name"], "项目");
  EXPECT_EQ(created.record["output_dir"], "出处");
  EXPECT_EQ(created.group_count, 2u);
  EXPECT_EQ(created.warnings.size(), 2u);
  const std::string id = created.record["id"];

  // The project is selected by its name, and only auto_submit differs afterwards.
  UpdatedProject updated = store.update({.project = "项目", .auto_submit = false});
  Json expected = created.record;
  expected["auto_submit"] = false;
  EXPECT_EQ(updated.record, expected) << "nothing else changed";
  EXPECT_EQ(updated.group_count, 2u);

  // Present but empty is a change: the output folder falls back beside the material, the pool empties.
  updated = store.update({.project = id, .output_dir = "", .account_pool = std::vector<std::string>{}});
  EXPECT_EQ(updated.record["output_dir"], path_text(material / u8_path("Tavrine工作台_无水印视频")));
  EXPECT_EQ(updated.record["account_pool"], Json::array());
  EXPECT_EQ(updated.record["account_mappings"], (Json{{"EP1", "甲"}}));
  EXPECT_EQ(stored(), projects());

  // remove trims its argument, finds the record by name, and returns the id of the deleted record.
  EXPECT_EQ(store.remove(" 项目 "), id);
  EXPECT_TRUE(projects().empty());
}

// The record is pushed straight into memory with most members missing and groups of the wrong
// type, to show control_record filling defaults and reading counters from the job list.
TEST_F(StoreTest, ControlRecordDefaultsAndJobCounters) {
  projects().push_back({{"id", "proj_1"}, {"name", "旧"}, {"groups", "damaged"}});
  // Three jobs belong to proj_1: two are "submitted", giving submitted_groups 2, and the captured
  // counts 2 and "3" add to 5, with the text count parsed and the missing count adding nothing;
  // the proj_2 job is ignored.
  pc.job_list() = Json::parse(R"([
    {"project_id": "proj_1", "status": "submitted", "captured_video_count": 2},
    {"project_id": "proj_1", "status": "generating", "captured_video_count": "3"},
    {"project_id": "proj_1", "status": "submitted"},
    {"project_id": "proj_2", "status": "submitted", "captured_video_count": 9}
  ])");
  // find_project trims the name before matching, and a damaged groups value becomes an empty list
  // with group_count 0.
  const Json c = store.control_record(store.find_project(" 旧 "));
  // Defaults for an old record differ from those of a fresh create: assignment_mode is
  // "sequential" here but "manual" on create, and project_dir is null rather than "".
  EXPECT_EQ(c, Json::parse(R"({"id": "proj_1", "name": "旧", "project_dir": null, "group_count": 0, "groups": [],
    "assignment_mode": "sequential", "account_pool": [], "account_mappings": {}, "prompt_preference": "txt",
    "auto_submit": true, "auto_download": true, "output_dir": "", "created_at": "", "updated_at": "",
    "submitted_groups": 2, "captured_videos": 5})"));
  EXPECT_EQ(store.list_projects(), Json::array({c}));
}

TEST_F(StoreTest, DeleteIsRefusedWhileJobsFeed) {
  const std::string id = create({{"name", "项目"}})["project"]["id"];
  // Each of these statuses alone blocks deletion, checked one at a time with a single job in the
  // list.
  for (const char* status : {"ready", "queued", "launching", "preparing", "uploading"}) {
    pc.job_list() = Json::array({{{"project_id", id}, {"status", status}}});
    EXPECT_EQ(error_of([&] { remove({{"project", id}}); }), "项目仍有执行中的任务，请先停止");
  }
  pc.job_list() = Json::array();
  for (const char* status : {"submitted", "generating", "error", "paused"}) {
    pc.job_list().push_back({{"project_id", id}, {"status", status}});
  }
  // A queued job of a different project does not block this one.
  pc.job_list().push_back({{"project_id", "proj_other"}, {"status", "queued"}});
  const Json r = remove({{"project_id", id}});
  EXPECT_EQ(r, (Json{{"deleted", true}, {"project_id", id}, {"note", "只删除工作台项目记录，没有删除本机素材文件"}}));
  EXPECT_TRUE(projects().empty());
  EXPECT_EQ(stored(), Json::array());
  // Deleting the project leaves all five jobs in the list, including the four that belonged to it.
  EXPECT_EQ(pc.job_list().size(), 5u);
  // Deleting again fails with not found, so a delete cannot be repeated.
  EXPECT_EQ(error_of([&] { remove({{"project", id}}); }), "没有找到项目：" + id);
}

TEST_F(StoreTest, AFailedWriteKeepsTheChangeInMemory) {
  // The data root is pointed at a regular file, so writing the projects file fails with a
  // filesystem_error rather than a UserError.
  testing::write_file(pc.dir / "blocker", "a file where the data root should be");
  pc.state.data_root = pc.dir / "blocker";
  EXPECT_THROW(create({{"name", "甲"}}), fs::filesystem_error);
  // The record is still added in memory and the listener still notified, so memory and disk
  // disagree after the throw.
  EXPECT_EQ(projects().size(), 1u);
  EXPECT_EQ(pc.listener.project_changes, 1);
}

}  // namespace
}  // namespace tav
