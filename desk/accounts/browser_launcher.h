#pragma once
// Browser detection, the browser choice, and starting an account's browser detached with the
// extension and the local set-up page.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/accounts/extension_links.h"
#include "desk/core/context.h"

namespace tav {

// Looks up an environment variable (UTF-8); nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

struct BrowserCandidates {
  std::vector<std::string> edge;
  std::vector<std::string> chrome;
};

// The Windows install places of Edge and Chrome.
BrowserCandidates windows_browser_candidates(const EnvLookup& env);
// The usual Linux and macOS places.
BrowserCandidates posix_browser_candidates();
// The table of the platform this program runs on.
BrowserCandidates native_browser_candidates(const EnvLookup& env);

// {"edge": path or "", "chrome": path or ""}: the first existing candidate of each kind.
Json detect_browsers(const BrowserCandidates& candidates);

// "edge" when the lower-cased file name contains "msedge", else "chrome".
std::string browser_kind_for_file(const std::string& path);

// Site addresses and the support number; defaults overridable in launcher_settings.json.
struct SiteSettings {
  std::string domestic_url;       // DOMESTIC_URL, key "domestic_url"
  std::string international_url;  // INTERNATIONAL_URL, key "international_url"
  std::string chat_url;           // domestic chat page, key "domestic_chat_url"
  std::string tech_qq;            // TECH_QQ, key "tech_qq"; empty hides the label
};
SiteSettings site_settings_from(const Json& settings);

struct LaunchOutcome {
  int launched = 0;
  std::optional<std::string> error;  // message of the first failure; later accounts not started
};

class BrowserLauncher {
 public:
  explicit BrowserLauncher(Context& ctx, EnvLookup env = {});

  // Launches made while a Batch lives (the browsers of one launcher tick, the selected accounts)
  // share one check of the extension, made before the first of them starts (a failed check is
  // made again by the next launch), and one redraw of the account list. Their starts off the UI
  // thread begin when the batch ends, one after the other on one thread, so they do not compete
  // with the batch's own work nor with each other.
  class Batch {
   public:
    explicit Batch(BrowserLauncher& launcher) : launcher_(launcher), links_(*launcher.links_) {
      ++launcher_.batch_depth_;
    }
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    BrowserLauncher& launcher_;
    ExtensionLinks::Batch links_;
  };

  // Start-up: detect, apply the saved kind and path, choose the kind; reads the site settings.
  void choose_at_startup();
  void choose_at_startup(const BrowserCandidates& candidates);

  const std::string& kind() const;
  std::string current_path() const;  // path of the chosen kind, "" when none
  bool browser_ready() const;        // that path names an existing file

  // "当前：{path}" or the hint when none is known.
  std::string browser_label_text() const;
  // Shows nothing itself: returns the label text and saves the settings.
  std::string browser_changed();
  // Selects "chrome" or "edge" (toggles), then browser_changed.
  std::string select_kind(const std::string& kind);
  // A picked executable: its kind from the file name, stored as that kind's path, selected.
  std::string choose_browser(const std::string& picked_path);

  // "http://127.0.0.1:{port}/setup?account_id=..&account_name=..&automation_key=..&server_port=.."
  std::string setup_url(const Json& account) const;
  // The ten arguments; `start_url` empty means DOMESTIC_URL.
  std::vector<std::string> browser_arguments(const std::string& browser, const Json& account,
                                             const std::filesystem::path& profile, const std::string& start_url) const;

  // Verifies and installs the extension, prepares the profile, starts the browser detached.
  // Where the spawner offers a pipe, the browser also gets the DevTools pipe and is asked on a
  // background thread to load the extension (branded Chrome ignores --load-extension); the
  // answer comes back through the loop. UserError "请先在顶部选择有效的 Chrome 或 Edge 程序", the extension's errors,
  // system errors.
  void launch_account(const Json& account, const std::string& start_url = {});
  // What became of a browser's start: "" when it started, else the system's error text.
  using Started = std::function<void(const std::string& error)>;
  // launch_account for callers that start many browsers at once (the launcher tick). Everything
  // before the process start fails by throwing, as there; the start itself runs on a thread of
  // its own when starts_elsewhere is on, and `started` hears of it on the UI thread (at once
  // when the start ran here; a start that failed here throws as launch_account does).
  void launch_account(const Json& account, const std::string& start_url, Started started);
  // Whether the spawner may be called from any thread: the system's may, and a browser's start
  // (a process waited for until it runs its program) then stays off the UI thread.
  void set_starts_elsewhere(bool on) { starts_elsewhere_ = on; }
  // In the given order; stops at the first failure.
  LaunchOutcome launch_selected(const std::vector<Json>& accounts, const std::string& start_url = {});

  const SiteSettings& sites() const { return sites_; }

  // Whether each account's extension connected since its last launch.
  ExtensionLinks& extension_links() { return *links_; }
  const ExtensionLinks& extension_links() const { return *links_; }
  // How long the background thread waits for the browser's answer on the pipe.
  void set_pipe_load_timeout(std::chrono::milliseconds timeout) { pipe_load_timeout_ = timeout; }

 private:
  // What launch_account does before the process start: the checks, the extension, the profile
  // folder and the command line.
  SpawnRequest prepare_launch(const Json& account, const std::string& start_url);
  struct PendingStart {
    Json account;
    SpawnRequest request;
    Started started;
  };
  // Starts the browsers in order on a thread of their own; each outcome comes back through the loop.
  void start_elsewhere(std::vector<PendingStart> starts);
  // What it does once the browser runs: the link's wait, the DevTools exchange, the status line.
  void browser_started(const Json& account, std::unique_ptr<ProcessPipe> pipe, const std::string& pipe_error);
  // Starts the browser, with the DevTools pipe where the spawner has one (null otherwise; when
  // only the pipe failed, the browser starts without it and `pipe_error` says why). Any thread.
  static std::unique_ptr<ProcessPipe> start_browser(ProcessSpawner& spawner, const SpawnRequest& request,
                                                    std::string& pipe_error, Diagnostics& diagnostics);
  // Asks the browser on a thread of its own to load the extension; the answer comes back
  // through the loop.
  void load_in_background(std::unique_ptr<ProcessPipe> pipe, const std::string& extension,
                          const std::string& account_id, std::uint64_t launch);

  Context& ctx_;
  EnvLookup env_;
  SiteSettings sites_;
  // Shared so that a background thread's late answer finds out whether the launcher still exists.
  std::shared_ptr<ExtensionLinks> links_;
  std::chrono::milliseconds pipe_load_timeout_{10000};
  int batch_depth_ = 0;
  bool extension_checked_ = false;  // verified and refreshed within the open batch
  bool starts_elsewhere_ = false;
  std::vector<PendingStart> pending_starts_;  // held until the open batch ends
  // What a start on another thread posts back finds out whether the launcher still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav
