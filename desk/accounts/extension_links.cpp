/*
 * Turns link states and page-check records into the texts and colours the account list shows, and
 * keeps the per-account Link records of ExtensionLinks. launched resets a record, gives it a new
 * launch number and arms a timer. seen, load_finished and wait_ran_out then mark it connected,
 * note the pipe's answer or warn; the last two drop anything tagged with an older launch number.
 * Every change goes through changed, which tells the listener at once or, inside a Batch, once
 * when the outermost batch ends; a posted batch delays that by LINKS_REDRAW_DELAY_MS.
 */
#include "desk/accounts/extension_links.h"

#include <algorithm>
#include <utility>

#include "desk/core/user_error.h"

namespace tav {

ExtensionLinkLabel extension_link_label(ExtensionLinkState state) {
  switch (state) {
    case ExtensionLinkState::waiting:
      return {"等待扩展连接", "#b7791f"};
    case ExtensionLinkState::connected:
      return {"扩展已连接", "#167d5b"};
    case ExtensionLinkState::missing:
      return {"扩展未连接", "#d64545"};
    // unknown shares the fallback label below with any value outside the enum.
    case ExtensionLinkState::unknown:
      break;
  }
  return {"未启动", "#7a8799"};
}

std::string extension_missing_warning(const std::string& account_name, const std::string& load_error,
                                      std::int64_t seconds) {
  std::string text = "扩展未连接：账号“" + account_name + "”的浏览器启动 " + std::to_string(seconds) +
                     " 秒后，Orlenta 扩展仍未连接工作台。";
  // The pipe's error is added only when there is one.
  if (!load_error.empty()) text += "调试管道加载失败：" + load_error + "。";
  text +=
      "请关闭这个账号的浏览器窗口后重新打开；Google Chrome 137 及以上版本可能忽略 --load-extension，"
      "请在 chrome://extensions 中确认 Orlenta 扩展已加载并启用，或改用 Edge。";
  return text;
}

std::string extension_handoff_line(const std::string& account_name) {
  return account_name + "：浏览器已在运行，本次启动交给了运行中的浏览器，Orlenta 扩展保持连接";
}

PageCheckVerdict page_check_verdict(const Json& record) {
  // A null record before the first check gets the placeholder and an empty detail.
  if (!record.is_object()) return {"—", "#7a8799", ""};
  const Json& broken = member(record, "broken");
  const std::string when = "检查于 " + text_or_empty(member(record, "checked_at")) +
                           (text_or_empty(member(record, "step")) == "first" ? "（首次检查）" : "");
  // A missing or empty "broken" list counts as a healthy page.
  if (!broken.is_array() || broken.empty()) return {"页面正常", "#167d5b", when + "：所需元素都在"};
  std::string names;
  // Names follow the order of "items", keeping only those listed in "broken". A broken name with
  // no item is counted but not named: broken ["a","b"] with only item "a" gives "页面异常 2 项" naming
  // just "a".
  for (const auto& item : member(record, "items")) {
    if (std::find(broken.begin(), broken.end(), member(item, "name")) == broken.end()) continue;
    if (!names.empty()) names += "、";
    names += text_or_empty(member(item, "name")) + "（" + text_or_empty(member(item, "selector")) + "）";
  }
  return {"页面异常 " + std::to_string(broken.size()) + " 项", "#d64545",
          when + "：找不到或无法使用 " + names + "。在该账号浏览器的 Orlenta 弹窗点“检查页面”，再对这些名称点“指认”。"};
}

ExtensionLinks::Batch::~Batch() {
  // Only the outermost batch acts, and only if something changed; the exchange clears the flag for
  // the next batch.
  if (--links_.batch_depth_ != 0 || !std::exchange(links_.changed_in_batch_, false)) return;
  if (!posted_) {
    links_.ctx_.listener.accounts_changed();
    return;
  }
  // A redraw already pending covers this batch too. The callback clears the flag, so a later
  // posted batch schedules a new redraw.
  if (std::exchange(links_.announcement_posted_, true)) return;
  // The raw pointer is used only while the weak_ptr to alive_ has not expired, which happens when
  // this object is destroyed.
  ExtensionLinks* links = &links_;
  std::weak_ptr<bool> alive = links_.alive_;
  links_.ctx_.loop.after(LINKS_REDRAW_DELAY_MS, [links, alive] {
    if (alive.expired()) return;
    links->announcement_posted_ = false;
    links->ctx_.listener.accounts_changed();
  });
}

void ExtensionLinks::changed() {
  if (batch_depth_ > 0) {
    changed_in_batch_ = true;
  } else {
    ctx_.listener.accounts_changed();
  }
}

// Cancels each pending wait, whose callback captures this raw pointer.
ExtensionLinks::~ExtensionLinks() {
  for (auto& [id, link] : links_) {
    if (link.wait) link.wait->cancel();
  }
}

std::uint64_t ExtensionLinks::launched(const std::string& account_id, const std::string& account_name) {
  Link& link = links_[account_id];
  if (link.wait) link.wait->cancel();
  // The page check is kept across the reset below; every other field starts fresh.
  Json page_check = std::move(link.page_check);  // the site's page did not change with the launch
  link = Link{};
  link.page_check = std::move(page_check);
  link.name = account_name;
  // launches_ counts launches across all accounts, so each number names one launch. load_finished
  // and wait_ran_out compare it to ignore answers from an earlier start.
  link.launch = ++launches_;
  link.launched = true;
  link.launched_at = ctx_.clock.local_time_text();
  const std::uint64_t launch = link.launch;
  // The callback captures the id and launch number rather than the Link, and looks the record up
  // again when it runs.
  link.wait =
      ctx_.loop.after(EXTENSION_CONNECT_TIMEOUT_MS, [this, account_id, launch] { wait_ran_out(account_id, launch); });
  changed();
  return launch;
}

void ExtensionLinks::seen(const std::string& account_id) {
  Link& link = links_[account_id];
  if (link.connected) return;  // every poll lands here: only the first one changes anything
  link.connected = true;
  link.connected_at = ctx_.clock.local_time_text();
  // The connection settles the wait, so the timer is cancelled and dropped.
  if (link.wait) link.wait->cancel();
  link.wait.reset();
  const bool was_warned = link.warned;
  link.warned = false;
  // The status line announces only a recovery after a warning.
  if (was_warned) ctx_.set_status("扩展已连接：" + link.name);
  // A closed pipe held as a possible hand-off is confirmed by this connection: it is logged once
  // and cleared.
  if (!std::exchange(link.handoff_error, {}).empty())
    ctx_.scheduler_log_write(extension_handoff_line(link.name), false);
  changed();
}

void ExtensionLinks::load_finished(const std::string& account_id, std::uint64_t launch, bool loaded,
                                   const std::string& error, bool pipe_closed) {
  const auto it = links_.find(account_id);
  // Answers for an unknown account or for an older launch are dropped.
  if (it == links_.end() || it->second.launch != launch) return;
  Link& link = it->second;
  if (!loaded && pipe_closed && !link.warned) {  // after the wait ran out nothing is left to decide
    // If the extension is already connected, the closed pipe was a hand-off and is logged now.
    // Otherwise the error waits for seen or wait_ran_out. In both cases loaded_by_pipe and
    // load_error stay as they were.
    if (link.connected) {
      ctx_.scheduler_log_write(extension_handoff_line(link.name), false);
    } else {
      link.handoff_error = error;  // the wait decides
    }
    changed();
    return;
  }
  // Every other answer, including a closed pipe after the warning, is recorded as the pipe's
  // result.
  link.loaded_by_pipe = loaded;
  link.load_error = loaded ? std::string() : error;
  if (!loaded) ctx_.scheduler_log_write(link.name + "：调试管道加载扩展失败：" + error, false);
  changed();
}

void ExtensionLinks::wait_ran_out(const std::string& account_id, std::uint64_t launch) {
  const auto it = links_.find(account_id);
  // A timer from an older launch finds a newer launch number and does nothing.
  if (it == links_.end() || it->second.launch != launch) return;
  Link& link = it->second;
  // The timer has fired, so its handle is dropped.
  link.wait.reset();
  if (link.connected) return;
  if (!link.handoff_error.empty()) {
    // Nothing answered after all: the closed pipe was the browser's failure, not a hand-off.
    link.load_error = std::exchange(link.handoff_error, {});
    ctx_.scheduler_log_write(link.name + "：调试管道加载扩展失败：" + link.load_error, false);
  }
  // warned makes state report missing and lets seen announce the recovery.
  link.warned = true;
  const std::string warning = extension_missing_warning(link.name, link.load_error);
  ctx_.set_status(warning);
  ctx_.scheduler_log_write(warning, true);
  changed();
}

void ExtensionLinks::page_checked(const std::string& account_id, Json record) {
  const auto it = links_.find(account_id);
  // Entries exist only after launched or seen, since seen creates one through operator[].
  if (it == links_.end()) throw UserError("页面检查报告的账号未连接工作台：" + account_id);
  it->second.page_check = std::move(record);
  changed();
}

bool ExtensionLinks::page_check_wanted(const std::string& account_id) const {
  const auto it = links_.find(account_id);
  // True for an account without an entry or without a check yet. Once a check is stored it stays
  // false, because launched keeps page_check.
  return it == links_.end() || it->second.page_check.is_null();
}

// connected beats warned, which beats launched; an entry created only by seen reads as connected.
ExtensionLinkState ExtensionLinks::state(const std::string& account_id) const {
  const auto it = links_.find(account_id);
  if (it == links_.end()) return ExtensionLinkState::unknown;
  const Link& link = it->second;
  if (link.connected) return ExtensionLinkState::connected;
  if (link.warned) return ExtensionLinkState::missing;
  return link.launched ? ExtensionLinkState::waiting : ExtensionLinkState::unknown;
}

Json ExtensionLinks::view(const std::string& account_id) const {
  const ExtensionLinkState current = state(account_id);
  const ExtensionLinkLabel label = extension_link_label(current);
  // Indexed by the enum's value, so the order must match the declaration of ExtensionLinkState.
  static const char* const kStateNames[] = {"unknown", "waiting", "connected", "missing"};
  Json out = Json::object();
  out["state"] = kStateNames[static_cast<int>(current)];
  out["connected"] = current == ExtensionLinkState::connected;
  out["text"] = label.text;
  out["color"] = label.color;
  const auto it = links_.find(account_id);
  // An account without an entry gets the defaults of an empty Link: empty texts, false and a null
  // page_check.
  const Link empty;
  const Link& link = it == links_.end() ? empty : it->second;
  out["launched_at"] = link.launched_at;
  out["connected_at"] = link.connected_at;
  out["loaded_by_pipe"] = link.loaded_by_pipe;
  out["load_error"] = link.load_error;
  out["page_check"] = link.page_check;
  out["warning"] = current == ExtensionLinkState::missing ? extension_missing_warning(link.name, link.load_error) : "";
  return out;
}

}  // namespace tav
