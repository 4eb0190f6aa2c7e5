/*
 * Tests for how the browser launcher finds browsers, picks one at start-up, reads site settings
 * and starts accounts. The Windows candidate list is built from an injected environment lookup, so
 * no real environment is read. Most tests start an AppFixture and write stub executables into its
 * home so that existence checks pass. Launches go through the fixture's recording spawner, whose
 * `started` list keeps each argv. Setting `fail_on_call` makes one spawn fail. Damaged-resource
 * tests run a second app on a private copy of the resources, so tampering never touches the shared
 * fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/json_store.h"
#include "common/paths.h"
#include "desk/core/user_error.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(BrowserCandidatesTable, WindowsPlacesFollowTheEnvironment) {
  std::map<std::string, std::string> vars = {{"PROGRAMFILES", "D:\\Apps"},
                                             {"PROGRAMFILES(X86)", "D:\\Apps32\\"},
                                             {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
  auto env = [&vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // Edge lists PROGRAMFILES(X86) before PROGRAMFILES, and Chrome lists PROGRAMFILES, then the x86
  // folder, then LOCALAPPDATA. The trailing backslash on "D:\\Apps32\\" must still give a single
  // separator.
  BrowserCandidates c = windows_browser_candidates(env);
  EXPECT_EQ(c.edge, (std::vector<std::string>{"D:\\Apps32\\Microsoft\\Edge\\Application\\msedge.exe",
                                              "D:\\Apps\\Microsoft\\Edge\\Application\\msedge.exe"}));
  EXPECT_EQ(c.chrome,
            (std::vector<std::string>{"D:\\Apps\\Google\\Chrome\\Application\\chrome.exe",
                                      "D:\\Apps32\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"}));

  vars.clear();
  // With nothing set, the built-in "C:\\Program Files" folders are used. A place that comes only
  // from LOCALAPPDATA is dropped rather than built from an empty value.
  c = windows_browser_candidates(env);
  EXPECT_EQ(c.edge.front(), "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(c.chrome, (std::vector<std::string>{"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                                                "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"}))
      << "no LOCALAPPDATA, no third place";
}

// Only the final file name decides, and case is ignored (MSEDGE.EXE is edge). A folder named
// msedge holding a file named chrome is still chrome. In these cases every name other than msedge
// maps to chrome.
TEST(BrowserKind, PickedFileNameDecides) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Program Files\\Microsoft\\Edge\\Application\\MSEDGE.EXE", "edge"},
      {"/opt/microsoft/msedge/msedge", "edge"},
      {"D:/portable/chromium.exe", "chrome"},
      {"/usr/bin/google-chrome", "chrome"},
      {"/opt/msedge/chrome", "chrome"},  // only the file name counts
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(browser_kind_for_file(path), kind) << path;
}

TEST(SiteSettings, DefaultsAndOverrides) {
  // An empty object gives defaults: the three URLs are https addresses and tech_qq is empty.
  const SiteSettings d = site_settings_from(Json::object());
  EXPECT_EQ(d.domestic_url.rfind("https://", 0), 0u);
  EXPECT_EQ(d.international_url.rfind("https://", 0), 0u);
  EXPECT_EQ(d.chat_url.rfind("https://", 0), 0u);
  EXPECT_EQ(d.tech_qq, "");

  // Each override shows one rule. Surrounding spaces are trimmed, an empty string keeps the
  // default, and a number under domestic_chat_url is not text, so chat_url keeps its default. A
  // numeric tech_qq becomes its decimal text.
  const SiteSettings o = site_settings_from({{"domestic_url", " http://cn.local/ "},
                                             {"international_url", ""},
                                             {"domestic_chat_url", 7},
                                             {"tech_qq", 123456}});
  EXPECT_EQ(o.domestic_url, "http://cn.local/");
  EXPECT_EQ(o.international_url, d.international_url) << "empty keeps the default";
  EXPECT_EQ(o.chat_url, d.chat_url) << "a non-text keeps the default";
  EXPECT_EQ(o.tech_qq, "123456");
}

// Detection and the start-up choice over fake executables in a temporary folder.
class BrowserChoice : public ::testing::Test {
 protected:
  // The three paths are only computed here, not created. Each test installs the ones it needs, so
  // a path exists only if the test made it.
  void SetUp() override {
    fx.start();
    edge = path_text(fx.home / "bin" / "msedge");
    chrome = path_text(fx.home / "bin" / "chrome");
    custom = path_text(fx.home / "bin" / "custom-chrome");
  }
  BrowserLauncher& launcher() { return testing::AppSeam::browsers(*fx.app); }
  void install(const std::string& path) { write_file(u8_path(path), "#!/bin/sh\n"); }
  // One Edge candidate and one Chrome candidate. The custom path is never a candidate and can only
  // come from saved settings.
  BrowserCandidates candidates() const { return {{edge}, {chrome}}; }

  AppFixture fx;
  std::string edge, chrome, custom;
};

// The cases show the choice rules. With no saved kind, Edge wins if installed, otherwise Chrome. A
// saved kind is kept only if that kind has a path, otherwise the choice falls to the installed
// kind. An existing saved path wins even with nothing installed, and a vanished one is ignored.
// With nothing found, the kind is chrome and the path is empty.
TEST_F(BrowserChoice, StartupMatrix) {
  struct Case {
    bool has_edge, has_chrome;
    Json saved_kind;
    std::string saved_path;  // "custom" (exists), "gone" (missing), "" (none)
    std::string kind, path;
  };
  const Case cases[] = {
      {true, true, nullptr, "", "edge", "edge"},
      {false, true, nullptr, "", "chrome", "chrome"},  // only Chrome, no settings
      {false, false, nullptr, "", "chrome", ""},
      {true, true, "chrome", "", "chrome", "chrome"},
      {true, false, "chrome", "", "edge", "edge"},  // saved kind unknown here
      {false, true, "edge", "", "chrome", "chrome"},
      {true, true, "chrome", "custom", "chrome", "custom"},
      {true, false, "chrome", "gone", "edge", "edge"},  // a vanished saved path is ignored
      {false, true, "chrome", "gone", "chrome", "chrome"},
      {false, false, "edge", "custom", "edge", "custom"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty bin folder. Custom is always installed, so "custom" and
    // "gone" differ only in the saved setting.
    fs::remove_all(fx.home / "bin");
    if (c.has_edge) install(edge);
    if (c.has_chrome) install(chrome);
    install(custom);
    Json& settings = fx.app->state().settings;
    // Clears both keys left by the previous case, because the settings object lives on across the
    // loop.
    settings.erase("browser_kind");
    settings.erase("browser_path");
    if (!c.saved_kind.is_null()) settings["browser_kind"] = c.saved_kind;
    if (c.saved_path == "custom") settings["browser_path"] = custom;
    if (c.saved_path == "gone") settings["browser_path"] = path_text(fx.home / "bin" / "gone");

    launcher().choose_at_startup(candidates());
    // Maps the case's shorthand to real paths. "" maps to "" for the no-browser row, so at() never
    // throws on a listed case.
    const std::map<std::string, std::string> names = {{"edge", edge}, {"chrome", chrome}, {"custom", custom}, {"", ""}};
    const std::string where = "edge=" + std::to_string(c.has_edge) + " chrome=" + std::to_string(c.has_chrome) +
                              " saved=" + c.saved_kind.dump() + "/" + c.saved_path;
    EXPECT_EQ(launcher().kind(), c.kind) << where;
    EXPECT_EQ(launcher().current_path(), names.at(c.path)) << where;
  }
}

TEST_F(BrowserChoice, ChangesAreShownAndSaved) {
  install(chrome);
  launcher().choose_at_startup(candidates());
  EXPECT_EQ(launcher().browser_changed(), "当前：" + chrome);
  // Edge is not installed, so switching kind yields the not-detected text. The kind is still
  // saved, with an empty path, and keys owned by others such as data_root are written back
  // unchanged.
  EXPECT_EQ(launcher().select_kind("edge"), "当前：未检测到，请点击浏览选择浏览器程序");
  Json saved = read_json(fx.config.settings_home / "launcher_settings.json", Json(nullptr));
  EXPECT_EQ(saved["browser_kind"], "edge");
  EXPECT_EQ(saved["browser_path"], "");
  EXPECT_EQ(saved["data_root"], path_text(fx.app->state().data_root)) << "other keys survive";

  const std::string picked = path_text(fx.home / "bin" / "MSEDGE.EXE");
  install(picked);
  // The picked file's name makes it Edge, and its path is stored under Edge. Switching back to
  // Chrome then restores Chrome's own detected path instead of reusing this one.
  EXPECT_EQ(launcher().choose_browser(picked), "当前：" + picked);
  saved = read_json(fx.config.settings_home / "launcher_settings.json", Json(nullptr));
  EXPECT_EQ(saved["browser_kind"], "edge");
  EXPECT_EQ(saved["browser_path"], picked);
  EXPECT_EQ(launcher().select_kind("chrome"), "当前：" + chrome) << "each kind keeps its own path";
}

// Launching through the recording spawner.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixed before start() because the setup URL built at launch embeds the server port;
    // ExactArgumentsAndSetupAddress expects 18555 in it.
    fx.config.server_port = 18555;
    fx.start();
    browser = path_text(fx.home / "bin" / "chrome");
    write_file(u8_path(browser), "#!/bin/sh\n");
    launcher().choose_at_startup(BrowserCandidates{{}, {browser}});
  }
  BrowserLauncher& launcher() { return testing::AppSeam::browsers(*fx.app); }
  Json account(const std::string& name) { return testing::AppSeam::accounts(*fx.app).create_account(name); }
  // Returns the message of any std::exception the call throws, or "<no error>" so a failed
  // EXPECT_EQ shows that nothing was thrown.
  std::string error_of(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }

  AppFixture fx;
  std::string browser;
};

TEST_F(Launch, ExactArgumentsAndSetupAddress) {
  const Json acc = account("测试 账号");
  const std::string id = acc["id"];
  launcher().launch_account(acc);
  ASSERT_EQ(fx.spawner.started.size(), 1u);
  const fs::path root = fx.app->state().data_root;
  const std::string extension = path_text(root / "extension" / "orlenta-v1.4.3.5-uploadfix4");
  const std::string key = fx.app->state().automation_key;
  // Ten entries in a fixed order. The same extension folder appears in both
  // --disable-extensions-except and --load-extension, the profile is data_root/profiles/<id>,
  // argv[8] is the start page (by default the domestic URL) and argv[9] is the local setup URL. In
  // that URL the name is form-encoded: the space becomes '+' and each UTF-8 byte of the Chinese
  // text becomes %XX.
  const std::vector<std::string> expected = {
      browser,
      "--user-data-dir=" + path_text(root / "profiles" / id),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions-except=" + extension,
      "--load-extension=" + extension,
      "--disable-features=DisableLoadExtensionCommandLineSwitch",
      "--new-window",
      launcher().sites().domestic_url,
      "http://127.0.0.1:18555/setup?account_id=" + id +
          "&account_name=%E6%B5%8B%E8%AF%95+%E8%B4%A6%E5%8F%B7&automation_key=" + key + "&server_port=18555",
  };
  EXPECT_EQ(fx.spawner.started[0].argv, expected);
  EXPECT_EQ(fx.app->state().status_text, "已启动：测试 账号 · Orlenta已自动加载");
  // Launching also installs the bundled extension under the data root. The argv above points at
  // that folder, so it must exist with a manifest.
  EXPECT_TRUE(fs::is_regular_file(u8_path(extension) / "manifest.json"));

  launcher().launch_account(acc, "https://example.test/a b?x=1&y=2");
  // A caller's start URL is passed untouched, spaces included, as one argv element rather than
  // being split or escaped.
  EXPECT_EQ(fx.spawner.started[1].argv[8], "https://example.test/a b?x=1&y=2") << "passed as one argument";
}

TEST_F(Launch, ReservedCharactersInNamesAreEscaped) {
  Json acc = account("a&b=c+d%");
  // Worked example: "a&b=c+d%" becomes a%26b%3Dc%2Bd%25, so none of &, =, + or % can end the
  // parameter early or be read as an escape.
  EXPECT_NE(launcher().setup_url(acc).find("&account_name=a%26b%3Dc%2Bd%25&"), std::string::npos);
}

TEST_F(Launch, MissingBrowserStartsNothingAndLeavesTheExtension) {
  const Json acc = account("a");
  fs::remove_all(fx.app->data().extension_root());
  const std::string status = fx.app->state().status_text;
  fs::remove(u8_path(browser));
  EXPECT_EQ(error_of([&] { launcher().launch_account(acc); }), "请先在顶部选择有效的 Chrome 或 Edge 程序");
  // Switching to Edge, which has no candidate here, gives the same message. No valid program of
  // either kind means no start.
  testing::AppSeam::browsers(*fx.app).select_kind("edge");
  EXPECT_EQ(error_of([&] { launcher().launch_account(acc); }), "请先在顶部选择有效的 Chrome 或 Edge 程序");
  EXPECT_TRUE(fx.spawner.started.empty());
  EXPECT_FALSE(fs::exists(fx.app->data().extension_root()));
  EXPECT_EQ(fx.app->state().status_text, status);
}

// A started app on its own copy of the resources, which a test may damage, with a browser chosen.
struct PrivateResources {
  // Declared before `app`, so the temporary copy exists before the app starts and is removed only
  // after the app is destroyed.
  TempDir resources;
  AppFixture app;
  explicit PrivateResources(const AppFixture& from) {
    // Copies the whole resource folder. A test may then overwrite the bundled manifest without
    // harming the shared fixture's resources.
    fs::copy(from.config.resource_dir, resources.path(), fs::copy_options::recursive);
    app.config.resource_dir = resources.path();
    app.start();
    const std::string path = path_text(app.home / "chrome");
    // An empty file is enough here: choose_at_startup only needs the path to exist, and the
    // recording spawner runs nothing.
    write_file(u8_path(path), "");
    testing::AppSeam::browsers(*app.app).choose_at_startup(BrowserCandidates{{}, {path}});
  }
};

TEST_F(Launch, DamagedExtensionStartsNothing) {
  // A private copy of the resources, damaged after start-up.
  PrivateResources own(fx);
  AppFixture& other = own.app;
  const Json acc = testing::AppSeam::accounts(*other.app).create_account("a");
  // Damaged after start-up, so this checks the check done at launch time. The launch must throw,
  // naming the file, and spawn nothing.
  write_file(own.resources / "bundled_extension" / "manifest.json", "tampered");
  EXPECT_EQ(error_of([&] { testing::AppSeam::browsers(*other.app).launch_account(acc); }),
            "程序资源已损坏或被修改：manifest.json");
  EXPECT_TRUE(other.spawner.started.empty());
}

TEST_F(Launch, SelectionStopsAtTheFirstFailure) {
  const Json a = account("a"), b = account("b"), c = account("c");
  // The second spawn (index 1) fails after being recorded. So `started` holds a and b, `launched`
  // counts only a, and c is never tried.
  fx.spawner.fail_on_call = 1;
  const LaunchOutcome outcome = launcher().launch_selected({a, b, c}, "https://intl.test/");
  EXPECT_EQ(outcome.launched, 1);
  ASSERT_TRUE(outcome.error.has_value());
  // The error names the browser path, so the user can see which program failed to start.
  EXPECT_NE(outcome.error->find(browser), std::string::npos) << *outcome.error;
  ASSERT_EQ(fx.spawner.started.size(), 2u) << "the third is never started";
  EXPECT_EQ(fx.spawner.started[0].argv[8], "https://intl.test/");
  EXPECT_NE(fx.spawner.started[1].argv[9].find("account_name=b"), std::string::npos);
  // The status still reports a, the last successful start; b's failure does not overwrite it.
  EXPECT_EQ(fx.app->state().status_text, "已启动：a · Orlenta已自动加载");
}

TEST_F(Launch, ABatchChecksTheExtensionOnceAndRedrawsTheAccountsOnce) {
  const Json a = account("a"), b = account("b"), c = account("c");
  const fs::path installed = fx.app->data().extension_root() / "manifest.json";
  const int redraws = fx.listener.account_changes;
  {
    // While the Batch is alive, only the first launch checks and refreshes the installed
    // extension, and account redraws wait until the Batch is destroyed at the closing brace.
    BrowserLauncher::Batch batch(launcher());
    fs::remove(installed);
    launcher().launch_account(a);
    EXPECT_TRUE(fs::is_regular_file(installed)) << "checked and refreshed before the batch's first start";
    fs::remove(installed);
    launcher().launch_account(b);
    // The second launch in the batch skips the check, so the removed manifest stays gone.
    EXPECT_FALSE(fs::exists(installed)) << "not again within the batch";
    EXPECT_EQ(fx.listener.account_changes, redraws) << "the list is redrawn when the batch ends";
  }
  EXPECT_EQ(fx.listener.account_changes, redraws + 1);
  EXPECT_EQ(fx.spawner.started.size(), 2u);
  // Outside a batch the check runs again and a redraw follows at once, giving redraws + 2.
  launcher().launch_account(c);
  EXPECT_TRUE(fs::is_regular_file(installed)) << "outside a batch every launch checks";
  EXPECT_EQ(fx.listener.account_changes, redraws + 2);

  // A check that fails is made again by the batch's next launch.
  PrivateResources own(fx);
  AppFixture& other = own.app;
  const Json x = testing::AppSeam::accounts(*other.app).create_account("x");
  const std::string shipped = read_file(own.resources / "bundled_extension" / "manifest.json");
  BrowserLauncher::Batch batch(testing::AppSeam::browsers(*other.app));
  write_file(own.resources / "bundled_extension" / "manifest.json", "tampered");
  EXPECT_EQ(error_of([&] { testing::AppSeam::browsers(*other.app).launch_account(x); }),
            "程序资源已损坏或被修改：manifest.json");
  write_file(own.resources / "bundled_extension" / "manifest.json", shipped);
  testing::AppSeam::browsers(*other.app).launch_account(x);
  EXPECT_EQ(other.spawner.started.size(), 1u);
}

TEST_F(Launch, SiteSettingsComeFromTheSettingsFile) {
  AppFixture other;
  // Written before start() so the app reads these values at start-up rather than from defaults.
  write_file(other.config.settings_home / "launcher_settings.json",
             R"({"domestic_url": "http://cn.test/", "international_url": "http://intl.test/", "tech_qq": "42"})");
  other.start();
  EXPECT_EQ(testing::AppSeam::browsers(*other.app).sites().domestic_url, "http://cn.test/");
  EXPECT_EQ(testing::AppSeam::browsers(*other.app).sites().international_url, "http://intl.test/");
  EXPECT_EQ(testing::AppSeam::browsers(*other.app).sites().tech_qq, "42");
  // Start-up writes the settings file again; the values read from the file must still be there
  // afterwards.
  const Json saved = read_json(other.config.settings_home / "launcher_settings.json", Json(nullptr));
  EXPECT_EQ(saved["domestic_url"], "http://cn.test/") << "unknown keys survive the saves";
}

}  // namespace
}  // namespace tav
