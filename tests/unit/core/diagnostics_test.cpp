// The desk's diagnostics: the channel follows the data root, an earlier crash is told once, and
// "导出诊断包" packs what a support person needs and nothing the user keeps private.
#include <gtest/gtest.h>

#include "common/crash_report.h"
#include "common/paths.h"
#include "common/zip_reader.h"
#include "desk/app/diagnostics_export.h"
#include "tests/support/app_fixture.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// folders().back() is the folder the diagnostics currently write to. Both sides are canonical, so
// a link or a relative part in the temp path cannot make the same folder compare unequal.
TEST(DeskDiagnostics, FollowTheActiveDataRoot) {
  AppFixture f;
  App& app = f.start();
  ASSERT_FALSE(f.diagnostics.folders().empty());
  EXPECT_EQ(f.diagnostics.folders().back(), fs::canonical(f.data_root()) / "logs");
  // TAVRINE_VERSION is a string macro joined to the literal at compile time, so the start entry
  // must name this exact version.
  EXPECT_TRUE(f.diagnostics.has("start", "TavrineDesk V" TAVRINE_VERSION));

  const fs::path other = f.home.path() / "其他数据";
  // The switch appends the new root's logs folder, so the diagnostics follow it.
  app.choose_data_root(other);
  EXPECT_EQ(f.diagnostics.folders().back(), fs::canonical(other) / "logs");
}

// A crash report in logs/crashes from before start gives exactly one notice, naming the canonical
// crash folder. The same text goes to the history as an error.
TEST(CrashNotice, AnEarlierCrashIsToldOnceWithItsFolder) {
  AppFixture f;
  const fs::path crashes = f.data_root() / "logs" / "crashes";
  write_file(crashes / (crash_report_stem(2025, 12, 31, 23, 59, 0, 321) + ".txt"), "程序：TavrineDesk\n");
  f.start();
  const std::string folder = path_text(fs::canonical(crashes));
  const std::string text = "上次异常退出，诊断信息已保存到 " + folder;
  ASSERT_EQ(f.listener.crash_notices.size(), 1u);
  EXPECT_EQ(f.listener.crash_notices[0].text, text);
  EXPECT_EQ(f.listener.crash_notices[0].folder, folder);
  const auto logs = f.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.message == text && l.error; }))
      << "the history keeps it too";

  // The next start has nothing new to tell; a new crash is told again.
  f.app.reset();
  f.listener.crash_notices.clear();
  f.start();
  EXPECT_TRUE(f.listener.crash_notices.empty());
  f.app.reset();
  write_file(crashes / (crash_report_stem(2026, 1, 1, 8, 0, 0, 654) + ".txt"), "程序：TavrineDesk\n");
  f.start();
  EXPECT_EQ(f.listener.crash_notices.size(), 1u);
}

// Adds the logs folder path and a set of files that the plan must partly take and partly leave
// out.
struct ExportFixture : AppFixture {
  fs::path logs() const { return data_root() / "logs"; }

  // Files of four days (the clock's today is 2026-01-01), crash reports, the settings around.
  void lay_out(const std::string& token) {
    write_file(logs() / "2026-01-01.log", "今天\n");
    write_file(logs() / "2025-12-30.log", "前天\n");
    // Neither this file nor the updater log from 2025-12-20 is in the expected plan, and
    // announced.txt is left out as well.
    write_file(logs() / "2025-12-29.log", "太早\n");
    // The token is written raw into this log and into the dump, so the masking can be checked in
    // the packed copy.
    write_file(logs() / "diagnostics-2026-01-01.log", "Bearer " + token + "\n");
    write_file(logs() / "bridge-2025-12-31.log", "tool list_accounts\n");
    write_file(logs() / "updater-2025-12-20.log", "old update\n");
    write_file(logs() / "crashes" / "crash-20251231-101010-77.txt", "程序：TavrineDesk\n");
    write_file(logs() / "crashes" / "crash-20251231-101010-77.dmp", std::string("MDMP\0\1", 6) + token);
    write_file(logs() / "crashes" / "announced.txt", "crash-20251231-101010-77\n");
    write_file(config.settings_home / "update-error.txt", "更新包不存在");
  }
};

TEST(DiagnosticsPackage, ListsWhatItWillHoldAndPacksIt) {
  ExportFixture f;
  App& app = f.start();
  const std::string token = app.state().control_token;
  const std::string key = app.state().automation_key;
  f.lay_out(token);
  // The account's profile gets a Cookies file; profiles are not in the plan, so this file must
  // never reach the zip.
  const Json account = AppSeam::accounts(app).create_account("甲");
  write_file(f.data_root() / "profiles" / text_or_empty(account["id"]) / "Default" / "Cookies", "secret cookie");
  // The automation key sits in a store file that is packed, so the packed copy must show it
  // masked.
  write_file(f.data_root() / "scheduler_settings.json", R"({"quotas":{},"tasks":")" + key + R"(","target_page":""})");

  // The argument is the Qt version, which is reported in summary.json; the file name carries the
  // clock's time, 2026-01-01 00:00:00.
  const DiagnosticBundle bundle = app.diagnostics_export().plan("6.4.2");
  EXPECT_EQ(bundle.file_name, "Tavrine诊断包-20260101-000000.zip");
  // Day logs come in date order, with the files of one date together. Then come the crash files,
  // the settings, the data files and three generated JSON files, and the zip keeps exactly this
  // order.
  const std::vector<std::string> expected = {
      "logs/2025-12-30.log",
      "logs/bridge-2025-12-31.log",
      "logs/2026-01-01.log",
      "logs/diagnostics-2026-01-01.log",
      "logs/crashes/crash-20251231-101010-77.dmp",
      "logs/crashes/crash-20251231-101010-77.txt",
      "settings/launcher_settings.json",
      "settings/update-error.txt",
      "data/scheduler_settings.json",
      "site_profile_in_force.json",
      "page_checks.json",
      "summary.json",
  };
  EXPECT_EQ(bundle.names(), expected);

  const fs::path out = f.home.path() / "导出";
  fs::create_directories(out);
  ASSERT_TRUE(app.diagnostics_export().start(bundle, out));
  EXPECT_FALSE(app.diagnostics_export().start(bundle, out)) << "one export at a time";
  // run_until turns the loop until the export's work ends; the result arrives as the last listener
  // message.
  ASSERT_TRUE(run_until(f.loop, [&] { return !app.diagnostics_export().running(); }));
  ASSERT_FALSE(f.listener.messages.empty());
  const fs::path zip = out / u8_path(bundle.file_name);
  EXPECT_EQ(f.listener.messages.back().text, "诊断包已保存：\n" + path_text(zip));

  ZipReader reader(zip);
  std::vector<std::string> names;
  for (const auto& entry : reader.entries()) names.push_back(entry.name);
  EXPECT_EQ(names, expected);
  // Every entry except the dump is checked for the token, the key and the cookie text.
  for (const auto& entry : reader.entries()) {
    const std::string content = reader.read(entry.index);
    if (entry.name.size() > 4 && entry.name.substr(entry.name.size() - 4) == ".dmp") continue;  // taken as it is
    EXPECT_EQ(content.find(token), std::string::npos) << entry.name;
    EXPECT_EQ(content.find(key), std::string::npos) << entry.name;
    EXPECT_EQ(content.find("secret cookie"), std::string::npos) << entry.name;
  }
  EXPECT_EQ(reader.read(reader.find("logs/diagnostics-2026-01-01.log")), "Bearer ***\n");
  EXPECT_NE(reader.read(reader.find("data/scheduler_settings.json")).find(R"("tasks":"***")"), std::string::npos);
  const Json summary = Json::parse(reader.read(reader.find("summary.json")));
  EXPECT_EQ(summary["versions"]["desk"], "V" TAVRINE_VERSION);
  EXPECT_EQ(summary["versions"]["qt"], "6.4.2");
  EXPECT_EQ(summary["versions"]["extension"], "1.4.3.5");
  EXPECT_FALSE(text_or_empty(summary["versions"]["system"]).empty());
  // The one new account is counted under the status 可用.
  EXPECT_EQ(summary["counts"]["accounts"], (Json{{"total", 1}, {"by_status", {{"可用", 1}}}}));
  EXPECT_EQ(summary["counts"]["videos"]["total"], 0);
  const Json checks = Json::parse(reader.read(reader.find("page_checks.json")));
  // The page checks hold one entry per account, named after that account.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["account_name"], "甲");
}

// A file stands where a folder of the output path must be. start still accepts the job, and the
// failure comes back later as an error message with the prefix and the reason. Nothing is created
// at the output path, and the diagnostics record the failure.
TEST(DiagnosticsPackage, AFolderThatCannotTakeItLeavesNothingAndSaysWhyInChinese) {
  ExportFixture f;
  App& app = f.start();
  write_file(f.home.path() / "占位", "x");
  const fs::path out = f.home.path() / "占位" / "下面";
  ASSERT_TRUE(app.diagnostics_export().start(app.diagnostics_export().plan("6.4.2"), out));
  ASSERT_TRUE(run_until(f.loop, [&] { return !app.diagnostics_export().running(); }));
  ASSERT_FALSE(f.listener.messages.empty());
  const auto& message = f.listener.messages.back();
  EXPECT_EQ(message.kind, MessageKind::error);
  EXPECT_EQ(message.text.rfind("诊断包导出失败：", 0), 0u) << message.text;
  EXPECT_NE(message.text.find("路径中有一段不是文件夹"), std::string::npos) << message.text;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(f.diagnostics.has("diagnostics package"));
}

// Records are counted by status, and a record without one goes under (none). For videos, saved
// counts only a non-empty saved_at (1 of 3), and watermark_free counts true and 是 but not "no"
// (2). linked_to_job counts records with a job_id (1), and by_mapping_status skips records without
// a mapping status.
TEST(DiagnosticsPackage, CountsRecordsByStatus) {
  const Json accounts = Json::parse(R"([{"status":"可用"},{"status":"已停用"},{"status":"可用"}])");
  const Json jobs = Json::parse(R"([{"status":"queued"},{"status":"error"},{"status":"queued"},{}])");
  const Json videos = Json::parse(
      R"([{"saved_at":"2026-01-01 10:00:00","watermark_free":true,"job_id":"job_1","mapping_status":"已按清单编号"},
          {"saved_at":"","watermark_free":"no"},{"watermark_free":"是","mapping_status":"超出调用清单数量"}])");
  // Projects are only counted, so one empty object gives a total of 1.
  const Json summary = diagnostics_summary(accounts, Json::array({Json::object()}), jobs, videos);
  EXPECT_EQ(summary["accounts"], Json::parse(R"({"total":3,"by_status":{"可用":2,"已停用":1}})"));
  EXPECT_EQ(summary["projects"]["total"], 1);
  EXPECT_EQ(summary["jobs"], Json::parse(R"j({"total":4,"by_status":{"queued":2,"error":1,"(none)":1}})j"));
  EXPECT_EQ(summary["videos"], Json::parse(R"({"total":3,"saved":1,"unsaved":2,"watermark_free":2,"linked_to_job":1,
                            "by_mapping_status":{"已按清单编号":1,"超出调用清单数量":1}})"));
}

}  // namespace
}  // namespace tav::testing
