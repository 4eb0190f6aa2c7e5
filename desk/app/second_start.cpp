/*
 * Asks a desk that already holds the lock to show its window, and otherwise builds the message the
 * user sees instead. The control token is read once; the lock file is read again on each round for
 * the holder's port and pid, because the holder's server may not be up yet. Once a port appears,
 * open_ui is posted with taskbar false; a 200 answer with ok true gives "", any other answer ends
 * the attempts, and only transfer errors lead to another round until `wait` runs out.
 */
#include "desk/app/second_start.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "common/http_client.h"
#include "common/json_limits.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/workbench_contract.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRetryPause{250};

// An unreadable or missing token file gives empty text, which the caller turns into the
// missing-key message.
std::string read_token(const fs::path& settings_home) {
  std::ifstream in(settings_home / CONTROL_TOKEN_FILE_NAME, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return trim(text.str());
}

std::string holder_text(const LockHolder& holder) {
  // A pid of 0 or less counts as unknown and adds nothing to the message.
  return holder.pid > 0 ? "（进程 " + std::to_string(holder.pid) + "）" : std::string();
}

std::string failure_message(const DeskAlreadyRunning& taken, const LockHolder& holder, const std::string& why) {
  std::string text;
  // data_root picks the wording: another desk holds this data folder, versus the desk of this
  // settings folder did not answer.
  if (taken.data_root) {
    text = "数据目录 " + path_text(taken.folder) + " 正在被另一个Tavrine工作台使用" + holder_text(holder) +
           "，本次启动已取消，没有写入任何文件。\n请先彻底退出那个Tavrine工作台，或在它的窗口中继续工作。";
  } else {
    text = "Tavrine工作台已在运行" + holder_text(holder) +
           "，但它没有响应显示窗口的请求，本次启动已取消，没有写入任何文件。\n"
           "请从系统托盘打开它；若它已无响应，请在任务管理器中结束该进程后重新启动。";
  }
  if (!why.empty()) text += "\n（" + why + "）";
  return text;
}

}  // namespace

std::string ask_running_desk_to_show(const fs::path& settings_home, const DeskAlreadyRunning& taken,
                                     Diagnostics& diagnostics, std::chrono::milliseconds wait) {
  // The deadline is fixed before any attempt, but an HTTP attempt that has already started runs to
  // its own timeouts, which can be up to 5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const std::string token = read_token(settings_home);
  LockHolder holder = read_lock_holder(taken.folder);
  if (token.empty()) return failure_message(taken, holder, "找不到本机控制密钥");
  std::string why = "它的本地服务没有启动";
  for (;;) {
    // Port 0 means the holder has not yet written its server's port, so no request is made this
    // round.
    holder = read_lock_holder(taken.folder);
    if (holder.port != 0) {
      HttpOptions options;
      options.no_proxy = true;
      options.connect_timeout_ms = 2000;
      options.timeout_ms = 3000;
      options.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json; charset=utf-8"}};
      const std::string address = "http://127.0.0.1:" + std::to_string(holder.port) + std::string(find_control_action("open_ui")->path);
      try {
        const HttpResponse reply = http_post(address, R"({"taskbar":false})", options);
        Json body;
        try {
          // An unparsable body is only logged; body stays null, so "ok" reads as false and the
          // HTTP status becomes the reason.
          body = parse_json(reply.body);
        } catch (const std::exception& e) {
          diagnostics.caught("second start: the running desk's answer (HTTP " + std::to_string(reply.status) + ")", e);
        }
        if (reply.status == 200 && boolean_value(member(body, "ok"), false)) return {};
        // It answered and refused: asking again changes nothing.
        const std::string error = text_or_empty(member(body, "error"));
        return failure_message(taken, holder, error.empty() ? "HTTP " + std::to_string(reply.status) : error);
      } catch (const TransferError& e) {
        diagnostics.caught("second start: asking the desk on port " + std::to_string(holder.port), e);
        why = e.what();
      }
    }
    // The loop stops before a pause that would reach the deadline; with the default 5000 ms and
    // 250 ms pauses, that is about twenty rounds.
    if (std::chrono::steady_clock::now() + kRetryPause >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  // `why` keeps "service not started" when no port ever appeared; otherwise it holds the last
  // transfer error.
  return failure_message(taken, holder, why);
}

}  // namespace tav
