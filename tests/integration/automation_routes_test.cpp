// The extension's automation routes over real HTTP: the queued poll and status, and the file
// and clipboard routes that request threads answer from the published job copy.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/crypto.h"
#include "common/http_client.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/automation/project_automation.h"
#include "desk/core/user_error.h"
#include "tests/integration/server_fixture.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Keeps every copy instead of touching the system clipboard. The mutex is there because request
// threads call the setters.
class RecordingClipboard : public Clipboard {
 public:
  void set_text(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(text);
  }
  void set_files(const std::vector<fs::path>& paths) override {
    std::lock_guard<std::mutex> lock(mutex);
    files.push_back(paths);
  }
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::vector<fs::path>> files;
};

// Builds a group with a prompt of two segment markers, one image and one audio file. The image
// bytes can be set so another project's files differ from these.
fs::path make_group(const fs::path& folder, const std::string& image = "png-bytes") {
  write_file(folder / u8_path("分镜词.txt"), "【分镜段落1/2】海边\n【分镜段落2/2】山顶\n");
  write_file(folder / "01.png", image);
  write_file(folder / "02.mp3", "mp3-bytes");
  return folder;
}

// One account and one started, launched job; the routes answer from a recording clipboard.
class AutomationRoutes : public testing::ServerFixture {
 protected:
  // The app gets a plain pointer, and the fixture's unique_ptr keeps the routes alive. The routes
  // answer from the automation directory and copy to the recording clipboard.
  void prepare(App& a) override {
    routes = std::make_unique<JobFileRoutes>(testing::AppSeam::automation(a).directory(), clipboard);
    a.set_automation_files(routes.get());
  }

  void SetUp() override {
    ServerFixture::SetUp();
    // The browser path only has to point at an existing file, so an empty one stands in. It is
    // chosen as the browser kind before the job starts.
    const fs::path browser = f.home / "browser" / "chrome";
    write_file(browser, "");
    app().state().browser_paths["chrome"] = path_text(browser);
    app().state().browser_kind = "chrome";
    account = testing::AppSeam::accounts(app()).create_account("账号A")["id"].get<std::string>();
    root = f.home / "projects" / u8_path("路由");
    make_group(root / "G1");
    testing::AppSeam::automation(app()).jobs().start(start_request(Json{{"project_dir", path_text(root)}}));
    // Advancing the fixture's loop lets the started job run on before its id is read.
    f.loop.advance(100);
    // The job just started is the only record, so it sits at index 0.
    job_id = testing::AppSeam::jobs(app()).records()[0]["id"].get<std::string>();
  }

  // extra must carry its own leading '&'.
  std::string query(const std::string& route, const std::string& extra = {}) {
    return route + "?key=" + key() + "&job_id=" + job_id + "&account_id=" + account + extra;
  }

  RecordingClipboard clipboard;
  std::unique_ptr<JobFileRoutes> routes;
  std::string account, job_id;
  fs::path root;
};

TEST_F(AutomationRoutes, TheExtensionFeedsItsJobOverHttp) {
  // Poll hands the queued job for this account to the extension.
  HttpResponse r = call("GET", "/automation/poll?key=" + key() + "&account_id=" + account);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json hand_out = json(r)["result"]["job"];
  EXPECT_EQ(hand_out["id"], job_id);
  EXPECT_EQ(json(r)["result"]["running"], true);

  r = call("GET", query("/automation/clipboard/prompt"));
  ASSERT_EQ(r.status, 200) << r.body;
  // The reply holds the prompt's character count and sha256 from the handed-out job. The prompt
  // text itself goes only to the clipboard.
  EXPECT_EQ(json(r), (Json{{"ok", true}, {"chars", hand_out["prompt_chars"]}, {"sha256", hand_out["prompt_sha256"]}}));
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{hand_out["prompt"].get<std::string>()});

  for (const auto& attachment : hand_out["attachments"]) {
    // Each listed attachment is served by its index, and the bytes match the size in the hand-out.
    r = call("GET", query("/automation/asset", "&index=" + std::to_string(attachment["index"].get<int>())));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, attachment["name"] == "01.png" ? "png-bytes" : "mp3-bytes");
    EXPECT_EQ(static_cast<long long>(r.body.size()), attachment["size"].get<long long>());
  }
  // Index 0 is the .png, and it is served as image/png.
  EXPECT_EQ(call("GET", query("/automation/asset", "&index=0")).content_type, "image/png");

  r = call("GET", query("/automation/clipboard/asset", "&index=1"));
  ASSERT_EQ(r.status, 200) << r.body;
  const fs::path audio = absolute_resolved(root / "G1" / "02.mp3");
  EXPECT_EQ(json(r), (Json{{"ok", true}, {"name", "02.mp3"}, {"index", 1}, {"path", path_text(audio)}}));
  // The asset clipboard route copies the file's resolved absolute path, not its bytes.
  EXPECT_EQ(clipboard.files.back(), std::vector<fs::path>{audio});

  const std::string body =
      Json{{"key", key()}, {"job_id", job_id}, {"account_id", account}, {"status", "submitted"}, {"message", "已点击"}}
          .dump();
  r = call("POST", "/automation/status", body);
  ASSERT_EQ(r.status, 200) << r.body;
  // The submitted report moves progress to 100 and keeps the feed running.
  EXPECT_EQ(json(r)["result"]["job"]["status"], "submitted");
  EXPECT_EQ(json(r)["result"]["job"]["progress"], 100);
  EXPECT_EQ(json(r)["result"]["feed"], true);

  const std::string refused =
      Json{{"key", key()}, {"job_id", job_id}, {"account_id", account}, {"status", "done"}}.dump();
  // A status of "done" is refused on this route with 400, and the reply carries the status member.
  r = call("POST", "/automation/status", refused);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json(r), (Json{{"ok", false}, {"status", 400}, {"error", "项目状态无效"}}));
}

TEST_F(AutomationRoutes, RefusedFileRequests) {
  struct Case {
    std::string target;
    long status;
    std::string error;
  };
  // An account id that owns no job.
  const std::string other = "/automation/asset?key=" + key() + "&job_id=" + job_id + "&account_id=acc_other&index=0";
  // There are two attachments, so index 2 is out of range. A bad or missing index gets 404 on the
  // asset route but 400 on the clipboard route. A missing account_id means the job is not found. A
  // second key with a wrong value is refused even after a right one.
  const std::vector<Case> cases = {
      {query("/automation/asset", "&index=2"), 404, "资产序号无效"},
      {query("/automation/asset", "&index=-1"), 404, "资产序号无效"},
      {query("/automation/asset"), 404, "资产序号无效"},
      {other, 404, "找不到对应项目任务"},
      {query("/automation/clipboard/asset", "&index=2"), 400, "资产序号无效"},
      {query("/automation/clipboard/asset"), 400, "资产序号无效"},
      {"/automation/clipboard/prompt?key=" + key() + "&job_id=" + job_id, 400, "找不到对应项目任务"},
      {query("/automation/asset", "&index=0") + "&key=wrong", 401, "自动化密钥无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResponse r = call("GET", c.target);
    EXPECT_EQ(r.status, c.status);
    // Unlike the status route, these refusals carry no status member.
    EXPECT_EQ(json(r), (Json{{"ok", false}, {"error", c.error}}));
  }
  // A non-numeric index gets the same 404 as an out-of-range one.
  EXPECT_EQ(call("GET", query("/automation/asset", "&index=x")).status, 404);
  // No refused request reaches the clipboard.
  EXPECT_TRUE(clipboard.files.empty());
}

TEST_F(AutomationRoutes, AFileLinkedFromOutsideIsListedButNeverServed) {
  // Skips where the platform cannot make symlinks.
  if (const std::string why = testing::symlinks_unavailable(f.home.path()); !why.empty()) GTEST_SKIP() << why;
  write_file(f.home / "secret.png", "secret");
  const fs::path group = root / "G2";
  make_group(group);
  // 03.png links to a file outside the project folder.
  fs::create_symlink(f.home / "secret.png", group / "03.png");
  // A dry-run preview restricted to G2, so its attachments are 01.png, 02.mp3 and the link.
  testing::AppSeam::automation(app()).jobs().start(start_request(
      Json{{"project_dir", path_text(root)}, {"groups", Json::array({path_text(group)})}, {"dry_run", true}}));
  const Json& preview = testing::AppSeam::jobs(app()).records().back();
  ASSERT_EQ(preview["attachments"].size(), 3u);
  const std::string target = "/automation/asset?key=" + key() + "&job_id=" + preview["id"].get<std::string>() +
                             "&account_id=" + preview["account_id"].get<std::string>() + "&index=";
  // The ordinary file of the preview is served.
  EXPECT_EQ(call("GET", target + "0").body, "png-bytes") << "previews' files may be fetched too";
  const HttpResponse r = call("GET", target + "2");
  EXPECT_EQ(r.status, 404);
  // The link is refused because its resolved path lies outside the project folder, even though it
  // is listed.
  EXPECT_EQ(json(r)["error"], "资产路径超出项目目录");
}

// Request threads read while the UI thread keeps adding, changing and reloading jobs.
TEST_F(AutomationRoutes, RoutesStayConsistentWhileTheUiThreadRewritesJobs) {
  // Job 0's prompt is read once. The rewrites below never change it, so every prompt answer must
  // match it.
  const std::string prompt = testing::AppSeam::jobs(app()).records()[0]["prompt"].get<std::string>();
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  // Each of three threads keeps requesting one route until done. It counts every answer and
  // records any non-200 status, differing body or exception.
  auto client = [&](int which) {
    const HttpOptions o = options();
    while (!done) {
      try {
        const std::string target = which == 0   ? query("/automation/asset", "&index=0")
                                   : which == 1 ? query("/automation/asset", "&index=1")
                                                : query("/automation/clipboard/prompt");
        const HttpResponse r = http_get(url(target), o);
        const std::string expected =
            which == 0 ? "png-bytes"
            : which == 1
                ? "mp3-bytes"
                : Json{{"ok", true}, {"chars", code_point_length(prompt)}, {"sha256", sha256_hex(prompt)}}.dump();
        // The prompt reply is parsed and dumped again, so it compares equal to the expected dump
        // whatever the server's spacing.
        const std::string got = which == 2 && r.status == 200 ? Json::parse(r.body).dump() : r.body;
        if (r.status != 200 || got != expected) {
          std::lock_guard<std::mutex> lock(failures_mutex);
          failures.push_back(std::to_string(r.status) + " " + r.body);
        }
        ++answered;
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(failures_mutex);
        failures.push_back(e.what());
      }
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) clients.emplace_back(client, i);

  // A second project with different image bytes, so an answer taken from the wrong job shows up as
  // "other-png".
  const fs::path other = f.home / "projects" / u8_path("另一个");
  make_group(other / "P1", "other-png");
  Json report{{"job_id", job_id}, {"account_id", account}, {"status", "uploading"}};
  // Each round starts a dry-run job in the other project and reports progress on job 0. Every 30th
  // round re-chooses the data root, and every 40th round waits until some request has been
  // answered, so the clients are not starved.
  for (int i = 0; i < 120; ++i) {
    testing::AppSeam::automation(app()).jobs().start(
        start_request(Json{{"project_dir", path_text(other)}, {"dry_run", true}}));
    report["progress"] = i % 100;
    testing::AppSeam::automation(app()).protocol().report(status_report(report));
    if (i % 30 == 29) app().choose_data_root(f.data_root());
    if (i % 40 == 39) testing::wait_until([&] { return answered > 0; });
    // Advancing the loop lets the queued UI-thread work run between rounds.
    f.loop.advance(10);
  }
  // At least 30 answers must land before the clients stop.
  testing::wait_until([&] { return answered >= 30; });
  done = true;
  for (auto& t : clients) t.join();
  EXPECT_GE(answered, 30);
  // gtest streams the message only on failure, so front() is evaluated only when failures is
  // non-empty.
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// Without a system clipboard (every platform but Windows) both copies say so, after the checks.
class SystemClipboardRoutes : public testing::ServerFixture {};

TEST_F(SystemClipboardRoutes, CopiesFailPlainlyWhereThereIsNoClipboard) {
  // Runs only where native_clipboard_api reports no system clipboard.
  if (native_clipboard_api()) GTEST_SKIP() << "this platform has a system clipboard";
  const fs::path browser = f.home / "chrome";
  write_file(browser, "");
  app().state().browser_paths["chrome"] = path_text(browser);
  app().state().browser_kind = "chrome";
  const std::string account = testing::AppSeam::accounts(app()).create_account("A")["id"].get<std::string>();
  make_group(f.home / u8_path("单组"));
  testing::AppSeam::automation(app()).jobs().start(
      start_request(Json{{"project_dir", path_text(f.home / u8_path("单组"))}}));
  const std::string base = "?key=" + key() +
                           "&job_id=" + testing::AppSeam::jobs(app()).records()[0]["id"].get<std::string>() +
                           "&account_id=" + account;
  HttpResponse r = call("GET", "/automation/clipboard/prompt" + base);
  EXPECT_EQ(r.status, 400);
  // The request passes every check and then fails only for want of a clipboard.
  EXPECT_EQ(json(r), (Json{{"ok", false}, {"error", "系统剪贴板粘贴仅支持 Windows"}}));
  r = call("GET", "/automation/clipboard/asset" + base + "&index=0");
  EXPECT_EQ(json(r)["error"], "系统剪贴板粘贴仅支持 Windows");
  r = call("GET", "/automation/clipboard/asset" + base + "&index=9");
  // Index 9 gets the index error instead, which shows the checks run before the clipboard is
  // tried.
  EXPECT_EQ(json(r)["error"], "资产序号无效");
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// The site profile and the page check over HTTP: only with the key; an override written while the
// desk runs is served at the next request; a page check lands with the account.
TEST_F(AutomationRoutes, SiteProfileAndPageCheckTravelWithTheKey) {
  const std::string profile_route = "/automation/site_profile?account_id=" + account;
  // A wrong key of the right length still gets 401.
  EXPECT_EQ(call("GET", profile_route + "&key=" + std::string(64, '0')).status, 401);
  HttpResponse r = call("GET", profile_route + "&key=" + key());
  ASSERT_EQ(r.status, 200) << r.body;
  Json result = Json::parse(r.body)["result"];
  // With no override file, the default selectors are served.
  EXPECT_EQ(result["override"], "none");
  EXPECT_EQ(result["profile"]["selectors"]["editor"], "[data-testid=\"chat_input_input\"]");

  // A file written while the desk runs is read at the next request. Selectors it leaves out, such
  // as fileInput, keep their defaults.
  write_file(f.home / "settings" / "site_profile.json", R"({"selectors": {"editor": "#prompt_v2"}})");
  result = Json::parse(call("GET", profile_route + "&key=" + key()).body)["result"];
  EXPECT_EQ(result["override"], "in_force");
  EXPECT_EQ(result["profile"]["selectors"]["editor"], "#prompt_v2");
  EXPECT_EQ(result["profile"]["selectors"]["fileInput"], "input[type=\"file\"][data-testid=\"upload_file_input\"]");

  // An empty selector refuses the whole override. The defaults are served again, and the status
  // text names the refused member.
  write_file(f.home / "settings" / "site_profile.json", R"({"selectors": {"editor": ""}})");
  result = Json::parse(call("GET", profile_route + "&key=" + key()).body)["result"];
  EXPECT_EQ(result["override"], "refused");
  EXPECT_EQ(result["profile"]["selectors"]["editor"], "[data-testid=\"chat_input_input\"]");
  EXPECT_NE(app().state().status_text.find("selectors.editor"), std::string::npos) << app().state().status_text;

  // Polling first hands the job out, so the page check below can be tied to it.
  ASSERT_EQ(call("GET", "/automation/poll?key=" + key() + "&account_id=" + account).status, 200);
  Json check = Json{{"account_id", account},
                    {"job_id", job_id},
                    {"url", "https://www.doubao.com/chat/"},
                    {"items", Json::array({Json{{"name", "editor"}, {"count", 0}, {"expected", "shown"}},
                                           Json{{"name", "fileInput"}, {"count", 1}, {"expected", "present"}}})}};
  // The same body without a key gets 401.
  EXPECT_EQ(call("POST", "/automation/page_check", check.dump()).status, 401);
  check["key"] = key();
  r = call("POST", "/automation/page_check", check.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // editor was expected to be shown but was found 0 times, so it is broken. fileInput was present
  // once as expected.
  EXPECT_EQ(Json::parse(r.body)["result"]["broken"], Json::array({"editor"}));
  const Json accounts = Json::parse(call("GET", "/api/accounts", {}, bearer()).body)["result"]["accounts"];
  // The check is stored with the account's extension state, and each item carries the selector it
  // tested.
  const Json& stored = accounts[0]["extension"]["page_check"];
  EXPECT_EQ(stored["job_id"], job_id);
  EXPECT_EQ(stored["broken"], Json::array({"editor"}));
  EXPECT_EQ(stored["items"][0]["selector"], "[data-testid=\"chat_input_input\"]");
  // The job failed on the page: the scheduler log names what the page lacks.
  const auto logs = f.logs();
  ASSERT_FALSE(logs.empty());
  // The failure is logged with the missing element and its default selector.
  EXPECT_NE(logs.back().message.find("页面检查找不到 editor（[data-testid=\"chat_input_input\"]）"), std::string::npos)
      << logs.back().message;
}

// The picker's route: only with the key and for an account of the registry; what the check
// refuses is never written; a saved selector is served at once and logged with the account.
TEST_F(AutomationRoutes, PickedSelectorsAreSavedThroughTheKeyedRoute) {
  const fs::path file = f.home / "settings" / "site_profile.json";
  // The existing file holds only limits, so a saved selector must merge into it.
  write_file(file, R"({"limits": {"readyMs": 45000}})");
  const std::string profile_route = "/automation/site_profile?account_id=" + account + "&key=" + key();
  HttpResponse r = call("GET", profile_route);
  ASSERT_EQ(r.status, 200) << r.body;
  // No page check has arrived in this run yet, so one is wanted.
  EXPECT_EQ(Json::parse(r.body)["result"]["page_check_wanted"], true) << "no page check of this run yet";

  Json body = {{"account_id", account}, {"name", "editor"}, {"selector", "[data-testid=\"prompt_box_v2\"]"}};
  EXPECT_EQ(call("POST", "/automation/site_selector", body.dump()).status, 401);
  body["key"] = std::string(64, '0');
  EXPECT_EQ(call("POST", "/automation/site_selector", body.dump()).status, 401);
  body["key"] = key();
  // Each case changes one member of an otherwise good body, and after every refusal the file must
  // be byte-for-byte unchanged.
  const std::vector<std::pair<const char*, Json>> refused = {
      {"unknown name", {{"name", "editr"}}},
      {"empty selector", {{"selector", " "}}},
      {"no selector", {{"selector", nullptr}}},
      {"account not in the registry", {{"account_id", "acc_forged"}}},
  };
  for (const auto& [what, change] : refused) {
    SCOPED_TRACE(what);
    Json bad = body;
    bad.update(change);
    r = call("POST", "/automation/site_selector", bad.dump());
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(testing::read_file(file), R"({"limits": {"readyMs": 45000}})");
  }

  r = call("POST", "/automation/site_selector", body.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  Json result = Json::parse(r.body)["result"];
  EXPECT_EQ(result["override"], "in_force");
  EXPECT_EQ(result["profile"]["selectors"]["editor"], "[data-testid=\"prompt_box_v2\"]");
  // The saved file keeps the limits and adds the selector. The previous content goes to the .bak
  // beside it.
  EXPECT_EQ(
      Json::parse(testing::read_file(file)),
      Json::parse(R"({"limits": {"readyMs": 45000}, "selectors": {"editor": "[data-testid=\"prompt_box_v2\"]"}})"));
  EXPECT_EQ(testing::read_file(f.home / "settings" / "site_profile.json.bak"), R"({"limits": {"readyMs": 45000}})");
  // The log names the account by its display name.
  EXPECT_EQ(f.logs().back().message, "站点配置：editor 改为 [data-testid=\"prompt_box_v2\"]（由 账号A 指认）");
  EXPECT_EQ(Json::parse(call("GET", profile_route).body)["result"]["profile"]["selectors"]["editor"],
            "[data-testid=\"prompt_box_v2\"]");

  // A reset removes the saved selector and replies with the default.
  Json reset = {{"key", key()}, {"account_id", account}, {"name", "editor"}, {"reset", true}};
  r = call("POST", "/automation/site_selector", reset.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)["result"]["selector"], "[data-testid=\"chat_input_input\"]");
  // After the reset the file holds only the limits again.
  EXPECT_EQ(Json::parse(testing::read_file(file)), Json::parse(R"({"limits": {"readyMs": 45000}})"));
  EXPECT_EQ(f.logs().back().message.rfind("站点配置：editor 恢复默认", 0), 0u) << f.logs().back().message;
}

// The first check of an account in a run, before any job: a warning in the log and the status
// line, and the desk wants no other first check from the account.
TEST_F(AutomationRoutes, TheFirstPageCheckWarnsBeforeAnyJob) {
  // A first check carries an empty job_id and step "first", so it belongs to no job.
  Json check = {
      {"key", key()},
      {"account_id", account},
      {"job_id", ""},
      {"step", "first"},
      {"url", "https://www.doubao.com/chat/"},
      {"items", Json::array({Json{{"name", "editor"}, {"count", 0}, {"expected", "shown"}},
                             Json{{"name", "generateButton"}, {"count", 1}, {"shown", true}, {"expected", "shown"}}})}};
  HttpResponse r = call("POST", "/automation/page_check", check.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const auto logs = f.logs();
  ASSERT_FALSE(logs.empty());
  // This check is logged as an error, and the status line shows the same message.
  EXPECT_TRUE(logs.back().error);
  EXPECT_EQ(logs.back().message.rfind("账号A：首次页面检查找不到 editor（[data-testid=\"chat_input_input\"]）", 0), 0u)
      << logs.back().message;
  EXPECT_EQ(app().state().status_text, logs.back().message);
  r = call("GET", "/automation/site_profile?account_id=" + account + "&key=" + key());
  // After one first check, the desk wants no other first check from this account.
  EXPECT_EQ(Json::parse(r.body)["result"]["page_check_wanted"], false);
}

}  // namespace
}  // namespace tav
