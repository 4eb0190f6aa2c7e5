/*
 * Tests the site profile in four parts. First, how an override JSON merges onto the shipped
 * defaults member by member. Second, how a file-backed SiteProfile rereads its override on refresh
 * and reports each change once through a callback. Third, how the picker's save and reset write
 * one selector while keeping a backup. Fourth, how a profile view becomes a summary line and how a
 * page-check payload is filtered into a record and its messages. The file tests write kDefaults to
 * a temporary default.json and point SiteProfile at it and at an override path in the same folder.
 */
#include "desk/automation/site_profile.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/paths.h"
#include "desk/automation/site_actions.h"
#include "desk/core/user_error.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Shipped defaults shared by every test: three selectors and three limits, a baseline that each
// refused override must leave exactly as it is.
const Json kDefaults = Json::parse(R"({
  "selectors": {"editor": "#e", "fileInput": "input[type=file]", "loginSign": "#login"},
  "limits": {"readyMs": 30000, "generatingMs": 280000, "uploadMsPerMiB": 8000}
})");

// Merging goes one level into each group: overriding editor keeps fileInput, and overriding
// readyMs keeps generatingMs, so an override holds only the members it changes.
TEST(SiteProfileMerge, OverrideReplacesMembersOneByOne) {
  const SiteProfileMerge merged = merge_site_profile(
      kDefaults, Json::parse(R"({"selectors": {"editor": "textarea.prompt"}, "limits": {"readyMs": 60000}})"));
  // The streamed text dereferences problem, but gtest evaluates it only when the assertion fails,
  // that is only when problem is set.
  ASSERT_FALSE(merged.problem) << merged.problem->reason;
  EXPECT_EQ(merged.profile["selectors"]["editor"], "textarea.prompt");
  EXPECT_EQ(merged.profile["selectors"]["fileInput"], "input[type=file]");
  EXPECT_EQ(merged.profile["limits"]["readyMs"], 60000);
  EXPECT_EQ(merged.profile["limits"]["generatingMs"], 280000);
  // No override at all: the defaults as they are.
  EXPECT_EQ(merge_site_profile(kDefaults, nullptr).profile, kDefaults);
}

// Each case gives the member path the check must name; an empty path means the override as a whole
// is not an object. Unknown names, wrong types, blank text and numbers out of range are all
// refused, and neither a numeric string nor a boolean passes as a number.
TEST(SiteProfileMerge, RefusesTheWholeOverrideAndNamesTheMember) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"([1, 2])", ""},
      {R"({"selector": {}})", "selector"},
      {R"({"selectors": ["#e"]})", "selectors"},
      {R"({"selectors": {"editor": "#ok", "editr": "#e"}})", "selectors.editr"},
      {R"({"selectors": {"editor": "   "}})", "selectors.editor"},
      {R"({"selectors": {"editor": 5}})", "selectors.editor"},
      {R"({"limits": {"readyMs": "60000"}})", "limits.readyMs"},
      {R"({"limits": {"readyMs": true}})", "limits.readyMs"},
      {R"({"limits": {"readyMs": 10}})", "limits.readyMs"},
      {R"({"limits": {"generatingMs": 300000}})", "limits.generatingMs"},
      {R"({"limits": {"uploadMsPerMiB": -1}})", "limits.uploadMsPerMiB"},
      {R"({"limits": {"sleepMs": 1000}})", "limits.sleepMs"},
  };
  // Even where part of an override is valid (editor beside the misspelt editr), the profile stays
  // exactly the defaults: nothing is applied piecemeal.
  for (const auto& [text, member] : cases) {
    const SiteProfileMerge merged = merge_site_profile(kDefaults, Json::parse(text));
    ASSERT_TRUE(merged.problem) << text;
    EXPECT_EQ(merged.problem->member, member) << text;
    EXPECT_EQ(merged.profile, kDefaults) << text << ": a refused override changes nothing";
  }
  // 1e9 parses as a floating-point number, yet the text shows it as 1000000000; the message names
  // the member, the allowed 1000 to 300000 range and the value.
  const SiteProfileMerge far = merge_site_profile(kDefaults, Json::parse(R"({"limits": {"readyMs": 1e9}})"));
  ASSERT_TRUE(far.problem);
  EXPECT_EQ(site_profile_problem_text(*far.problem),
            "站点配置 site_profile.json 无效（limits.readyMs：必须在 1000 到 300000 毫秒之间，现为 1000000000），"
            "仍使用默认配置");
}

// Collects every report as its text and its error flag, in order, so a test can count reports and
// check the last one.
struct Reports {
  std::vector<std::pair<std::string, bool>> lines;
  // The lambda captures this, so the Reports object must outlive the SiteProfile holding the sink.
  SiteProfile::Report sink() {
    return [this](const std::string& text, bool error) { lines.emplace_back(text, error); };
  }
};

// Takes one override file through the states none, in force, refused and removed, with a refresh
// after each write.
TEST(SiteProfileFile, PicksUpAnOverrideWhenItChangesAndKeepsDefaultsForABadOne) {
  TempDir dir;
  write_file(dir / "default.json", kDefaults.dump());
  const auto override_file = dir / SITE_PROFILE_FILE_NAME;
  SiteProfile profile(dir / "default.json", override_file);
  Reports reports;
  profile.set_report(reports.sink());

  // With no override file, refresh keeps the defaults and reports nothing.
  profile.refresh();
  EXPECT_EQ(profile.merged(), kDefaults);
  EXPECT_EQ(profile.view()["override"], "none");
  EXPECT_TRUE(reports.lines.empty());

  // A newly written valid override gives exactly one report, not flagged as an error.
  write_file(override_file, R"({"selectors": {"editor": "#new"}})");
  profile.refresh();
  EXPECT_EQ(profile.merged()["selectors"]["editor"], "#new");
  EXPECT_EQ(profile.view()["override"], "in_force");
  ASSERT_EQ(reports.lines.size(), 1u);
  EXPECT_FALSE(reports.lines[0].second);

  // Half-written or wrong: the defaults, not the last good override, and one report per change.
  for (const char* bad : {R"({"selectors": {"editor": "#ne)", R"({"selectors": {"editor": ""}})"}) {
    // Each bad file is refreshed twice; the second refresh must add no report, so the count after
    // one good and two bad files is 3.
    write_file(override_file, bad);
    profile.refresh();
    profile.refresh();
    EXPECT_EQ(profile.merged(), kDefaults) << bad;
    EXPECT_EQ(profile.view()["override"], "refused");
    ASSERT_TRUE(reports.lines.back().second) << bad;
  }
  EXPECT_EQ(reports.lines.size(), 3u);
  EXPECT_NE(reports.lines.back().first.find("selectors.editor：必须是非空的文字"), std::string::npos)
      << reports.lines.back().first;

  // Content over SITE_PROFILE_MAX_BYTES is refused on size, even though it is only spaces.
  write_file(override_file, std::string(SITE_PROFILE_MAX_BYTES + 10, ' '));
  profile.refresh();
  EXPECT_EQ(profile.view()["override"], "refused");

  // With the file removed, the state goes back to none and the last report is not an error.
  std::filesystem::remove(override_file);
  profile.refresh();
  EXPECT_EQ(profile.view()["override"], "none");
  EXPECT_EQ(profile.merged(), kDefaults);
  EXPECT_FALSE(reports.lines.back().second);
}

// A bad override already present at the first refresh is reported then, not silently taken as the
// starting state.
TEST(SiteProfileFile, ReportsABadOverrideAtTheFirstLook) {
  TempDir dir;
  write_file(dir / "default.json", kDefaults.dump());
  write_file(dir / SITE_PROFILE_FILE_NAME, R"({"limits": {"readyMs": 0}})");
  SiteProfile profile(dir / "default.json", dir / SITE_PROFILE_FILE_NAME);
  Reports reports;
  profile.set_report(reports.sink());
  profile.refresh();
  ASSERT_EQ(reports.lines.size(), 1u);
  EXPECT_TRUE(reports.lines[0].second);
  EXPECT_NE(reports.lines[0].first.find("limits.readyMs"), std::string::npos);
}

// The picker's save: one member into the override, the rest kept, the previous file beside it.
TEST(SiteProfileSave, MergesOneSelectorKeepsTheRestAndKeepsABackup) {
  TempDir dir;
  write_file(dir / "default.json", kDefaults.dump());
  const auto file = dir / SITE_PROFILE_FILE_NAME;
  const auto backup = dir / SITE_PROFILE_BACKUP_NAME;
  // Hand-written text with its own spacing: the backup must equal it byte for byte, while the
  // rewritten file is compared only as parsed JSON.
  const std::string by_hand = "{ \"limits\": { \"readyMs\": 45000 } }\n";
  write_file(file, by_hand);
  SiteProfile profile(dir / "default.json", file);
  Reports reports;
  profile.set_report(reports.sink());

  SelectorChange change = profile.save_selector("editor", "[data-testid=\"prompt_box_v2\"]");
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(
      Json::parse(read_file(file)),
      Json::parse(R"({"limits": {"readyMs": 45000}, "selectors": {"editor": "[data-testid=\"prompt_box_v2\"]"}})"));
  EXPECT_EQ(read_file(backup), by_hand);
  EXPECT_EQ(profile.merged()["selectors"]["editor"], "[data-testid=\"prompt_box_v2\"]");
  // The changed list puts selectors before limits, whatever order the members have in the file.
  EXPECT_EQ(profile.view()["changed"], Json::parse(R"(["selectors.editor", "limits.readyMs"])"));
  ASSERT_FALSE(reports.lines.empty());
  EXPECT_FALSE(reports.lines.back().second);

  const std::string first_save = read_file(file);
  // Each save backs up the file as it stood just before that save, so after this one the backup
  // holds the first save.
  profile.save_selector("loginSign", "button[aria-label=\"登录\"]");
  EXPECT_EQ(read_file(backup), first_save);
  EXPECT_EQ(profile.merged()["selectors"]["editor"], "[data-testid=\"prompt_box_v2\"]");
  // The same selector again writes nothing.
  const std::string second_save = read_file(file);
  // Saving the value the override already holds writes neither the file nor the backup.
  EXPECT_FALSE(profile.save_selector("loginSign", "button[aria-label=\"登录\"]").changed);
  EXPECT_EQ(read_file(backup), first_save);

  // Back to the shipped selector: out of the override; one that was never in it changes nothing.
  change = profile.reset_selector("loginSign");
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(change.selector, "#login");
  EXPECT_EQ(read_file(backup), second_save);
  EXPECT_FALSE(profile.reset_selector("fileInput").changed);
  // Saving the shipped selector is the same as going back to it.
  EXPECT_TRUE(profile.save_selector("editor", "#e").changed);
  EXPECT_EQ(Json::parse(read_file(file)), Json::parse(R"({"limits": {"readyMs": 45000}})"));

  // A file left without members goes; its backup stays.
  std::filesystem::remove(file);
  profile.save_selector("editor", "#e2");
  profile.reset_selector("editor");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(Json::parse(read_file(backup))["selectors"]["editor"], "#e2");
  EXPECT_EQ(profile.view()["override"], "none");
}

// A misspelt name, blank text, or a selector one character over SITE_SELECTOR_MAX_CHARS throws
// UserError before anything is written: the file, the merged profile and the missing backup all
// stay as they were.
TEST(SiteProfileSave, WritesNothingTheCheckRefuses) {
  TempDir dir;
  write_file(dir / "default.json", kDefaults.dump());
  const auto file = dir / SITE_PROFILE_FILE_NAME;
  const std::string kept = R"({"selectors": {"editor": "#kept"}})";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"editr", "#x"}, {"editor", "   "}, {"editor", std::string(SITE_SELECTOR_MAX_CHARS + 1, 'a')}};
  for (const auto& [name, selector] : refused) {
    SCOPED_TRACE(name + " = " + selector.substr(0, 20));
    write_file(file, kept);
    SiteProfile profile(dir / "default.json", file);
    EXPECT_THROW(profile.save_selector(name, selector), UserError);
    EXPECT_EQ(read_file(file), kept);
    EXPECT_FALSE(std::filesystem::exists(dir / SITE_PROFILE_BACKUP_NAME));
    EXPECT_EQ(profile.merged()["selectors"]["editor"], "#kept");
  }
  // Resetting an unknown name is refused the same way.
  EXPECT_THROW(SiteProfile(dir / "default.json", file).reset_selector("editr"), UserError);

  // A hand-written override that is refused now is not written over: the user fixes it first.
  write_file(file, R"({"selectors": {"editor": "#half)");
  SiteProfile profile(dir / "default.json", file);
  try {
    profile.save_selector("editor", "#new");
    FAIL() << "saved over a refused override";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("请先修正或删除它"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(file), R"({"selectors": {"editor": "#half)");

  // The backup cannot be written (a folder stands in its place): the override stays as it was.
  write_file(file, kept);
  // A folder at the backup path makes the backup fail. The save then throws OperationError, not
  // UserError, and both the override file and the merged profile keep their old values.
  std::filesystem::create_directories(dir / SITE_PROFILE_BACKUP_NAME / "in_the_way");
  SiteProfile blocked(dir / "default.json", file);
  EXPECT_THROW(blocked.save_selector("editor", "#new"), OperationError);
  EXPECT_EQ(read_file(file), kept);
  EXPECT_EQ(blocked.merged()["selectors"]["editor"], "#kept");
}

// A view becomes one line: changed paths are grouped by their first part, selectors before limits,
// and a refused view appends the problem text. The in_force and refused flags follow the override
// state.
TEST(SiteProfileSummary, SaysWhatTheOverrideChanges) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"override", "none"}}, "站点配置：使用扩展自带的默认配置"},
      {{{"override", "in_force"}, {"changed", {"selectors.editor", "selectors.generateButton", "limits.readyMs"}}},
       "站点配置：覆盖文件生效，改动选择器 editor、generateButton；时限 readyMs"},
      {{{"override", "in_force"}, {"changed", {"limits.readyMs"}}}, "站点配置：覆盖文件生效，改动时限 readyMs"},
      {{{"override", "refused"}, {"problem", "站点配置 site_profile.json 无效（x：y），仍使用默认配置"}},
       "站点配置：覆盖文件无效，仍使用默认配置。站点配置 site_profile.json 无效（x：y），仍使用默认配置"},
  };
  for (const auto& [view, text] : cases) {
    const SiteProfileSummary summary = site_profile_summary(view);
    EXPECT_EQ(summary.text, text);
    EXPECT_EQ(summary.in_force, view["override"] == "in_force");
    EXPECT_EQ(summary.refused, view["override"] == "refused");
  }
  // The shipped SITE.md holds the section the scheduler page's button shows, and it teaches the picker.
  const std::string shipped = read_file(u8_path(TAVRINE_RESOURCE_DIR) / "bundled_extension" / "SITE.md");
  const std::string section = site_fix_instructions(shipped);
  EXPECT_EQ(section.rfind("## When the site changes its page", 0), 0u);
  EXPECT_NE(section.find("指认"), std::string::npos);
  EXPECT_EQ(site_fix_instructions("no such heading"), "no such heading");
}

// Only object items whose name is among the profile's selectors are kept, each with the profile's
// selector attached; notOurs and the bare string are dropped, leaving 4 of 6.
TEST(PageCheck, KeepsOnlyProfileNamesAndNamesWhatBroke) {
  const Json payload = Json::parse(R"({
    "account_id": "acc_1", "job_id": "job_1", "url": "https://www.doubao.com/chat/",
    "items": [
      {"name": "editor", "count": 0, "shown": false, "expected": "shown", "needed_by": ["waitReady", "writePrompt"]},
      {"name": "fileInput", "count": 1, "shown": false, "expected": "present"},
      {"name": "loginSign", "count": 0, "expected": ""},
      {"name": "notOurs", "count": 3, "expected": "shown"},
      {"name": "editor", "count": "7", "shown": "yes", "expected": "bogus", "error": "选择器无法解析"},
      "junk"
    ]})");
  const Json record = page_check_record(payload, kDefaults, "2026-01-01 08:00:00");
  ASSERT_EQ(record["items"].size(), 4u);
  // The first kept item is editor, with the selector #e taken from kDefaults.
  EXPECT_EQ(record["items"][0]["selector"], "#e");
  EXPECT_EQ(record["items"][1]["found"], true);
  // The second editor item's string count "7" is read as 7; the string "yes" for shown is not
  // true, and the unknown expected value becomes empty.
  EXPECT_EQ(record["items"][3]["count"], 7);
  EXPECT_EQ(record["items"][3]["shown"], false);  // only a real true counts
  EXPECT_EQ(record["items"][3]["expected"], "");
  // Both editor items are broken: the first has count 0 where shown is expected, and the second
  // carries a selector error. fileInput and loginSign are not listed.
  EXPECT_EQ(record["broken"], Json::parse(R"(["editor", "editor"])"));
  // The log line starts with the group and the account, then lists each broken name with its
  // selector, adding the error text where one was given.
  const std::string line = page_check_log_line(record, "第1组", "账号A");
  EXPECT_EQ(line.rfind("第1组 · 账号A：页面检查找不到 editor（#e）、editor（#e，选择器无法解析）", 0), 0u) << line;
  // The first-check warning names the account and the broken selectors and points the user to the
  // picker.
  const std::string first = first_check_warning(record, "账号A");
  EXPECT_EQ(first.rfind("账号A：首次页面检查找不到 editor（#e）", 0), 0u) << first;
  EXPECT_NE(first.find("指认"), std::string::npos) << first;

  // A payload without items is refused with UserError.
  EXPECT_THROW(page_check_record(Json::object(), kDefaults, ""), UserError);
  // When every item meets its expectation, both the log line and the warning are empty strings.
  Json fine = payload;
  fine["items"] = Json::array({Json{{"name", "editor"}, {"count", 1}, {"shown", true}, {"expected", "shown"}}});
  EXPECT_EQ(page_check_log_line(page_check_record(fine, kDefaults, ""), "g", "a"), "");
  EXPECT_EQ(first_check_warning(page_check_record(fine, kDefaults, ""), "a"), "");
}

}  // namespace
}  // namespace tav
