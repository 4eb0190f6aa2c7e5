#pragma once
// Whether each account's extension has reached the desk since its browser was last started.
// The launcher owns this runtime state (nothing of it is stored): a launch clears it and arms a
// 20-second wait; an authorised poll, status report or video report from the account marks it
// connected; a wait that runs out warns the user. Only the UI thread calls it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/json_store.h"
#include "desk/core/context.h"

namespace tav {

inline constexpr std::int64_t EXTENSION_CONNECT_TIMEOUT_MS = 20000;
// How long changes reported from background threads gather before the account list is redrawn.
inline constexpr std::int64_t LINKS_REDRAW_DELAY_MS = 100;

enum class ExtensionLinkState {
  unknown,    // not started in this run and not heard from
  waiting,    // started, not heard from yet, still within the wait
  connected,  // heard from since the last start
  missing,    // started and not heard from within the wait
};

// What the account list shows for a state: a short text and its colour.
struct ExtensionLinkLabel {
  std::string text;
  std::string color;  // "#rrggbb"
};
ExtensionLinkLabel extension_link_label(ExtensionLinkState state);

// The warning for an account whose extension did not connect within `seconds` of the browser's
// start; `load_error` is what the DevTools pipe said, "" when it said nothing.
std::string extension_missing_warning(const std::string& account_name, const std::string& load_error,
                                      std::int64_t seconds = EXTENSION_CONNECT_TIMEOUT_MS / 1000);

// The scheduler-log line of a launch that the browser handed to its running instance.
std::string extension_handoff_line(const std::string& account_name);

// What the account table shows of the last page check: a short verdict, its colour, and the
// details for the tooltip ("" before the first check).
struct PageCheckVerdict {
  std::string text;
  std::string color;  // "#rrggbb"
  std::string detail;
};
PageCheckVerdict page_check_verdict(const Json& record);

class ExtensionLinks {
 public:
  explicit ExtensionLinks(Context& ctx) : ctx_(ctx) {}
  ~ExtensionLinks();
  ExtensionLinks(const ExtensionLinks&) = delete;
  ExtensionLinks& operator=(const ExtensionLinks&) = delete;

  // Changes made while a Batch lives reach the listener once, when the outermost one ends: a
  // turn of polls or a tick of launches redraws the account list once, not once per account.
  // A batch `posted` tells it a moment later instead (LINKS_REDRAW_DELAY_MS), once for all such
  // batches that end meanwhile: what background threads report one by one (browsers started,
  // extensions loaded) redraws the list once.
  class Batch {
   public:
    explicit Batch(ExtensionLinks& links, bool posted = false) : links_(links), posted_(posted) {
      ++links_.batch_depth_;
    }
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    ExtensionLinks& links_;
    bool posted_;
  };

  // A browser of the account was started; returns the number of this launch.
  std::uint64_t launched(const std::string& account_id, const std::string& account_name);
  // An authorised request from the account's extension.
  void seen(const std::string& account_id);
  // What the DevTools pipe answered for `launch`; an answer for an older launch is dropped.
  // `pipe_closed`: the browser ended the pipe unanswered, as one does when it hands its start to
  // the browser already running on the same profile. That is no failure when the account's
  // extension is connected or connects within the wait; only a wait that runs out reports it.
  void load_finished(const std::string& account_id, std::uint64_t launch, bool loaded, const std::string& error,
                     bool pipe_closed = false);

  // The extension's last page check of the account's site tab (see page_check_record); an
  // account the desk has not heard from is refused. It stays across launches until a newer
  // check replaces it.
  void page_checked(const std::string& account_id, Json record);
  // Whether the desk still waits for the account's first page check of this run.
  bool page_check_wanted(const std::string& account_id) const;
  std::string now_text() const { return ctx_.clock.local_time_text(); }

  ExtensionLinkState state(const std::string& account_id) const;
  // {"state", "connected", "text", "color", "launched_at", "connected_at", "loaded_by_pipe",
  //  "load_error", "warning", "page_check"} of the account; "page_check" is null before the first.
  Json view(const std::string& account_id) const;

 private:
  // NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
  struct Link {
    std::string name;
    std::uint64_t launch = 0;
    bool launched = false;
    bool connected = false;
    bool warned = false;
    bool loaded_by_pipe = false;
    std::string launched_at;
    std::string connected_at;
    std::string load_error;
    // The pipe closed unanswered: a hand-off to the running browser until the wait says otherwise.
    std::string handoff_error;
    Json page_check;
    std::shared_ptr<TimerHandle> wait;
  };
  void wait_ran_out(const std::string& account_id, std::uint64_t launch);
  // Tells the listener now, or at the end of the batch.
  void changed();

  Context& ctx_;
  std::uint64_t launches_ = 0;
  std::map<std::string, Link> links_;
  int batch_depth_ = 0;
  bool changed_in_batch_ = false;
  bool announcement_posted_ = false;
  // Expires with this object: a posted announcement then finds nobody.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav
