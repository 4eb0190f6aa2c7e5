/*
 * Reads the pid and port note that a holder writes into its lock file, and builds the error for a
 * settings folder or data root already taken.
 */
#include "desk/core/instance_lock.h"

#include "common/json_store.h"
#include "common/paths.h"

namespace tav {

namespace fs = std::filesystem;

LockHolder read_lock_holder(const fs::path& folder) {
  // A missing file yields the empty default object, so the holder comes back as zeros.
  const Json note = read_json(folder / INSTANCE_LOCK_FILE, Json::object());
  LockHolder holder;
  holder.pid = int_value(member(note, "pid"), 0);
  const long long port = int_value(member(note, "port"), 0);
  // A port outside 1 to 65535 is treated as no server, so 70000 and -1 both become 0.
  holder.port = port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
  return holder;
}

DeskAlreadyRunning::DeskAlreadyRunning(fs::path taken, bool is_data_root, LockHolder by)
    : UserError((is_data_root ? "数据目录正在被另一个Tavrine工作台使用：" : "Tavrine工作台已在运行：") +
                path_text(taken)),
      folder(std::move(taken)),
      data_root(is_data_root),
      holder(by) {}

}  // namespace tav
