/*
 * Finds and selects a browser program, builds its command line for one account's own profile
 * folder and starts it, then loads the extension over a DevTools pipe on a background thread.
 * Lasting state (chosen kind, detected paths, settings) lives in ctx_.state; the launcher keeps
 * site URLs, the extension link registry and batching counters. A Batch raises batch_depth_ so the
 * extension is installed once per batch and, when starts run elsewhere, queued starts go to one
 * thread as the outermost Batch ends. Thread results return through ctx_.loop posts, checked
 * through weak pointers first.
 */
#include "desk/accounts/browser_launcher.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "common/http_client.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/accounts/devtools_pipe.h"
#include "desk/core/data_root.h"
#include "desk/core/user_error.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoBrowser = "请先在顶部选择有效的 Chrome 或 Edge 程序";
constexpr const char* kDefaultDomesticUrl = "https://www.doubao.com/";
constexpr const char* kDefaultInternationalUrl = "https://www.cici.com/";
constexpr const char* kDefaultChatUrl = "https://www.doubao.com/chat/";

std::string win_join(const std::string& base, const std::string& rest) {
  // Example: "C:\\Apps" with "x.exe" gives "C:\\Apps\\x.exe"; a base ending in either slash gets
  // no separator added, and an empty base gives "\\x.exe".
  if (!base.empty() && (base.back() == '\\' || base.back() == '/')) return base + rest;
  return base + "\\" + rest;
}

bool is_file(const std::string& path) {
  std::error_code ec;
  // An empty path is rejected without touching the filesystem, and a failing check reads as not a
  // file.
  return !path.empty() && fs::is_regular_file(u8_path(path), ec);
}

std::string text_setting(const Json& settings, const char* key, const char* fallback) {
  const Json& value = member(settings, key);
  if (value.is_string()) {
    // Only a string that stays non-empty after trimming overrides the fallback; numbers and blanks
    // fall back.
    std::string text = trim(value.get<std::string>());
    if (!text.empty()) return text;
  }
  return fallback;
}

}  // namespace

BrowserCandidates windows_browser_candidates(const EnvLookup& env) {
  // Missing variables fall back to the usual program folders.
  const std::string program_files = env("PROGRAMFILES").value_or("C:\\Program Files");
  const std::string program_files_x86 = env("PROGRAMFILES(X86)").value_or("C:\\Program Files (x86)");
  BrowserCandidates c;
  // List order is search order: the x86 folder first for "edge", the 64-bit folder first for
  // "chrome".
  c.edge = {win_join(program_files_x86, "Microsoft\\Edge\\Application\\msedge.exe"),
            win_join(program_files, "Microsoft\\Edge\\Application\\msedge.exe")};
  c.chrome = {win_join(program_files, "Google\\Chrome\\Application\\chrome.exe"),
              win_join(program_files_x86, "Google\\Chrome\\Application\\chrome.exe")};
  const auto local = env("LOCALAPPDATA");
  // The per-user install is searched last, and only when LOCALAPPDATA is set and non-empty.
  if (local && !local->empty()) c.chrome.push_back(win_join(*local, "Google\\Chrome\\Application\\chrome.exe"));
  return c;
}

BrowserCandidates posix_browser_candidates() {
  BrowserCandidates c;
  c.edge = {"/usr/bin/microsoft-edge", "/usr/bin/microsoft-edge-stable", "/opt/microsoft/msedge/msedge",
            "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge"};
  c.chrome = {"/usr/bin/google-chrome",
              "/usr/bin/google-chrome-stable",
              "/opt/google/chrome/chrome",
              "/usr/bin/chromium",
              "/usr/bin/chromium-browser",
              "/snap/bin/chromium",
              "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
              "/Applications/Chromium.app/Contents/MacOS/Chromium"};
  return c;
}

Json detect_browsers(const BrowserCandidates& candidates) {
  Json paths = Json::object();
  paths["edge"] = first_existing(candidates.edge);
  paths["chrome"] = first_existing(candidates.chrome);
  return paths;
}

std::string browser_kind_for_file(const std::string& path) {
  const std::string name = lower(path_text(u8_path(path).filename()));
  // Any file name holding "msedge" in any case is "edge"; every other file, Chromium builds
  // included, counts as "chrome".
  return name.find("msedge") != std::string::npos ? "edge" : "chrome";
}

SiteSettings site_settings_from(const Json& settings) {
  SiteSettings s;
  s.domestic_url = text_setting(settings, "domestic_url", kDefaultDomesticUrl);
  s.international_url = text_setting(settings, "international_url", kDefaultInternationalUrl);
  s.chat_url = text_setting(settings, "domestic_chat_url", kDefaultChatUrl);
  const Json& qq = member(settings, "tech_qq");
  // An integer is kept as its digits; a string is trimmed, and any other value goes through
  // text_or_empty.
  s.tech_qq = qq.is_number_integer() ? value_text(qq) : trim(text_or_empty(qq));
  return s;
}

BrowserLauncher::BrowserLauncher(Context& ctx, EnvLookup env)
    : ctx_(ctx),
      env_(env ? std::move(env) : EnvLookup(&env_var)),
      sites_(site_settings_from(Json::object())),
      links_(std::make_shared<ExtensionLinks>(ctx)) {}

void BrowserLauncher::choose_at_startup() { choose_at_startup(native_browser_candidates(env_)); }

void BrowserLauncher::choose_at_startup(const BrowserCandidates& candidates) {
  WorkbenchState& state = ctx_.state;
  sites_ = site_settings_from(state.settings);
  state.browser_paths = detect_browsers(candidates);

  std::string saved_kind = text_or_empty(member(state.settings, "browser_kind"));
  // A missing or unknown saved kind is treated as "edge".
  if (saved_kind != "chrome" && saved_kind != "edge") saved_kind = "edge";
  const std::string saved_path = text_or_empty(member(state.settings, "browser_path"));
  // A saved path replaces the detected one, for the saved kind only, while it is still a file.
  if (is_file(saved_path)) state.browser_paths[saved_kind] = saved_path;

  // Preference: the saved kind if it has a path, else "edge" if detected, else "chrome" even with
  // no path found, so browser_ready can be false.
  if (!text_or_empty(state.browser_paths[saved_kind]).empty()) {
    state.browser_kind = saved_kind;
  } else if (!text_or_empty(state.browser_paths["edge"]).empty()) {
    state.browser_kind = "edge";
  } else {
    state.browser_kind = "chrome";
  }
}

const std::string& BrowserLauncher::kind() const { return ctx_.state.browser_kind; }

std::string BrowserLauncher::current_path() const {
  // Empty text when the selected kind has no path.
  return text_or_empty(member(ctx_.state.browser_paths, ctx_.state.browser_kind.c_str()));
}

bool BrowserLauncher::browser_ready() const { return is_file(current_path()); }

std::string BrowserLauncher::browser_label_text() const {
  const std::string path = current_path();
  return "当前：" + (path.empty() ? std::string("未检测到，请点击浏览选择浏览器程序") : path);
}

std::string BrowserLauncher::browser_changed() {
  // Every change writes the settings before the label is returned.
  ctx_.data.save_settings();
  return browser_label_text();
}

std::string BrowserLauncher::select_kind(const std::string& kind) {
  // An unknown kind leaves the selection as it was but still saves and returns the label.
  if (kind == "chrome" || kind == "edge") ctx_.state.browser_kind = kind;
  return browser_changed();
}

std::string BrowserLauncher::choose_browser(const std::string& picked_path) {
  // The kind follows the file name, so picking an msedge file sets the "edge" path whichever kind
  // was selected before.
  const std::string kind = browser_kind_for_file(picked_path);
  ctx_.state.browser_paths[kind] = picked_path;
  ctx_.state.browser_kind = kind;
  return browser_changed();
}

std::string BrowserLauncher::setup_url(const Json& account) const {
  const std::string port = std::to_string(ctx_.config.server_port);
  return "http://127.0.0.1:" + port + "/setup?" +
         form_encode_pairs({{"account_id", text_or_empty(member(account, "id"))},
                            {"account_name", text_or_empty(member(account, "name"))},
                            {"automation_key", ctx_.state.automation_key},
                            {"server_port", port}});
}

std::vector<std::string> BrowserLauncher::browser_arguments(const std::string& browser, const Json& account,
                                                            const fs::path& profile,
                                                            const std::string& start_url) const {
  // Resolved to an absolute path because the browser receives it on its command line.
  const std::string extension = path_text(absolute_resolved(ctx_.data.extension_root()));
  // A new window opens two pages, the start URL (the domestic site when empty) then the setup
  // page, with the extension as the only one allowed and loaded.
  return {browser,
          "--user-data-dir=" + path_text(profile),
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-extensions-except=" + extension,
          "--load-extension=" + extension,
          "--disable-features=DisableLoadExtensionCommandLineSwitch",
          "--new-window",
          start_url.empty() ? sites_.domestic_url : start_url,
          setup_url(account)};
}

SpawnRequest BrowserLauncher::prepare_launch(const Json& account, const std::string& start_url) {
  const std::string browser = current_path();
  // A missing program throws before anything is installed or created.
  if (!is_file(browser)) throw UserError(kNoBrowser);
  if (!extension_checked_) {
    ctx_.data.install_extension();
    // Outside a batch the flag stays false, so each launch installs again; inside one, only the
    // first launch installs until the outermost Batch ends.
    extension_checked_ = batch_depth_ > 0;
  }
  const fs::path profile = absolute_resolved(ctx_.data.profiles_root() / u8_path(text_or_empty(member(account, "id"))));
  // The profile is resolved from the account id under the profiles root and created if absent.
  fs::create_directories(profile);
  SpawnRequest request;
  request.argv = browser_arguments(browser, account, profile, start_url);
  return request;
}

void BrowserLauncher::launch_account(const Json& account, const std::string& start_url) {
  const SpawnRequest request = prepare_launch(account, start_url);
  std::string pipe_error;
  // Prepares, starts and registers in one call on the calling thread.
  std::unique_ptr<ProcessPipe> pipe = start_browser(ctx_.spawner, request, pipe_error, ctx_.diag());
  browser_started(account, std::move(pipe), pipe_error);
}

void BrowserLauncher::launch_account(const Json& account, const std::string& start_url, Started started) {
  if (!starts_elsewhere_) {
    // If this throws, started is not called and the exception reaches the caller; on success it
    // gets empty error text.
    launch_account(account, start_url);
    started("");
    return;
  }
  std::vector<PendingStart> starts;
  // prepare_launch runs on the caller's thread, so browser and profile errors throw before
  // anything is queued.
  starts.push_back(PendingStart{account, prepare_launch(account, start_url), std::move(started)});
  if (batch_depth_ > 0) {
    pending_starts_.push_back(std::move(starts.back()));
    return;
  }
  start_elsewhere(std::move(starts));
}

BrowserLauncher::Batch::~Batch() {
  // Only the outermost Batch resets the flag and flushes; exchange empties pending_starts_ before
  // they are handed on.
  if (--launcher_.batch_depth_ != 0) return;
  launcher_.extension_checked_ = false;
  if (!launcher_.pending_starts_.empty()) launcher_.start_elsewhere(std::exchange(launcher_.pending_starts_, {}));
}

void BrowserLauncher::start_elsewhere(std::vector<PendingStart> starts) {
  // A weak copy of alive_ tells posted tasks whether the launcher still exists.
  std::weak_ptr<bool> alive = alive_;
  // Starts run one after another on the thread, each result posted on its own.
  auto run = [this, alive, spawner = &ctx_.spawner, loop = &ctx_.loop](std::vector<PendingStart>& all) {
    for (auto& start : all) {
      // The pipe sits in a shared_ptr so the copyable posted task can carry it.
      auto pipe = std::make_shared<std::unique_ptr<ProcessPipe>>();
      std::string pipe_error;
      std::string error;
      try {
        *pipe = start_browser(*spawner, start.request, pipe_error, ctx_.diag());
      } catch (const std::exception& e) {
        ctx_.diag().caught("browser launch: " + text_or_empty(member(start.account, "name")), e,
                           DiagnosticLevel::error);
        // A failed start is logged and its message goes to started; the remaining starts still
        // run.
        error = e.what();
      }
      loop->post([this, alive, account = std::move(start.account), pipe, pipe_error, error,
                  started = std::move(start.started)] {
        if (alive.expired()) return;                 // the launcher went with the desk; the browser runs on
        ExtensionLinks::Batch batch(*links_, true);  // the tick's browsers redraw the list once
        // Only a successful start is registered with the links; started always gets the error
        // text, empty on success.
        if (error.empty()) browser_started(account, std::move(*pipe), pipe_error);
        started(error);
      });
    }
  };
  // The shared vector lets the copied thread lambda own the starts.
  auto shared = std::make_shared<std::vector<PendingStart>>(std::move(starts));
  try {
    std::thread([run, shared] { run(*shared); }).detach();
  } catch (const std::system_error& e) {
    ctx_.diag().caught("browser launch: no thread for the starts", e);
    // Runs on this thread instead, but the results still arrive later through loop posts.
    run(*shared);  // no thread to be had: started here, as without starts elsewhere
  }
}

void BrowserLauncher::browser_started(const Json& account, std::unique_ptr<ProcessPipe> pipe,
                                      const std::string& pipe_error) {
  const std::string id = text_or_empty(member(account, "id"));
  // The launch number returned here ties the later load result to this launch.
  const std::uint64_t launch = links_->launched(id, text_or_empty(member(account, "name")));
  // With a pipe the extension loads in the background; with a pipe error the load is marked failed
  // at once; with neither, as when pipes are unsupported, nothing more is reported.
  if (pipe) {
    load_in_background(std::move(pipe), path_text(absolute_resolved(ctx_.data.extension_root())), id, launch);
  } else if (!pipe_error.empty()) {
    links_->load_finished(id, launch, false, pipe_error);
  }
  // The status is set whatever becomes of the extension load.
  ctx_.set_status("已启动：" + text_or_empty(member(account, "name")) + " · Orlenta已自动加载");
}

std::unique_ptr<ProcessPipe> BrowserLauncher::start_browser(ProcessSpawner& spawner, const SpawnRequest& request,
                                                            std::string& pipe_error, Diagnostics& diagnostics) {
  // A spawner without pipe support starts the plain request, with no pipe and no error.
  if (!spawner.pipes_supported()) {
    spawner.spawn(request);
    return nullptr;
  }
  SpawnRequest piped = request;
  // The arguments go on a copy, so the plain request stays ready for the fallback.
  piped.argv.emplace_back(REMOTE_DEBUGGING_PIPE_ARG);
  piped.argv.emplace_back(EXTENSION_DEBUGGING_ARG);
  try {
    return spawner.spawn_with_pipe(piped);
  } catch (const std::system_error& e) {
    diagnostics.caught("browser launch: with the DevTools pipe", e);
    // The start that worked before; a program that cannot start at all fails here again.
    spawner.spawn(request);
    // Set only after the fallback start succeeded; if it throws, that exception leaves without
    // pipe_error.
    pipe_error = std::string("无法带调试管道启动浏览器：") + e.what();
    return nullptr;
  }
}

void BrowserLauncher::load_in_background(std::unique_ptr<ProcessPipe> pipe, const std::string& extension,
                                         const std::string& account_id, std::uint64_t launch) {
  std::weak_ptr<ExtensionLinks> links = links_;
  EventLoop* loop = &ctx_.loop;
  std::thread([pipe = std::move(pipe), extension, account_id, launch, links, loop,
               timeout = pipe_load_timeout_]() mutable {
    // Blocks this detached thread until the load ends or the timeout passes.
    const LoadOutcome outcome = load_unpacked_over_pipe(*pipe, extension, timeout);
    pipe.reset();  // the browser keeps its own copies of the pipe, so it runs on
    // Back on the loop, the result is dropped when the link registry no longer exists.
    loop->post([links, account_id, launch, outcome] {
      if (auto alive = links.lock()) {
        ExtensionLinks::Batch batch(*alive, true);  // the answers of one tick's browsers redraw once
        alive->load_finished(account_id, launch, outcome.loaded, outcome.error, outcome.pipe_closed);
      }
    });
  }).detach();
}

LaunchOutcome BrowserLauncher::launch_selected(const std::vector<Json>& accounts, const std::string& start_url) {
  LaunchOutcome outcome;
  // One Batch spans the loop, so the extension is installed once for all accounts.
  Batch batch(*this);
  for (const auto& account : accounts) {
    try {
      launch_account(account, start_url);
    } catch (const std::exception& e) {
      ctx_.diag().caught("browser launch: " + text_or_empty(member(account, "name")), e, DiagnosticLevel::error);
      // Stops at the first failure: with three accounts and the second failing, launched is 1 and
      // the third is never tried.
      outcome.error = e.what();
      break;
    }
    ++outcome.launched;
  }
  return outcome;
}

}  // namespace tav
