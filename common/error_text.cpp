/*
 * Turns a std::error_code into a short Chinese reason by first reducing it to a portable std::errc
 * in condition_of, which both system_reason and is_storage_failure switch on. system_failure_text
 * joins that reason with a subject or with a filesystem_error's first path. user_failure_text
 * sends every system_error there and passes any other exception's what() through unchanged.
 * failure_detail keeps the original text for diagnostics, adding a TransferError's libcurl detail
 * when it has one.
 */
#include "common/error_text.h"

#include <filesystem>
#include <optional>

#include "common/http_client.h"
#include "common/paths.h"

namespace tav {

// The platform's own codes that the C++ library does not map to a portable condition.
std::optional<std::errc> native_condition(const std::error_code& code);

namespace {

// The order matters: a generic-category code already holds an errc value; native_condition then
// gets first say on platform codes; only after that is the library's default_error_condition used,
// and only when it lands in the generic category. An empty code (value 0) yields nothing.
std::optional<std::errc> condition_of(const std::error_code& code) {
  if (!code) return std::nullopt;
  if (code.category() == std::generic_category()) return static_cast<std::errc>(code.value());
  if (auto native = native_condition(code)) return native;
  const std::error_condition portable = code.default_error_condition();
  if (portable.category() == std::generic_category()) return static_cast<std::errc>(portable.value());
  return std::nullopt;
}

}  // namespace

std::string system_reason(const std::error_code& code) {
  const auto condition = condition_of(code);
  // No condition means the raw number of the code itself is shown, not that of any mapped
  // condition.
  if (!condition) return "系统错误（代码 " + std::to_string(code.value()) + "）";
  switch (*condition) {
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
      return "权限不足";
    case std::errc::no_such_file_or_directory:
      return "找不到文件";
    case std::errc::not_a_directory:
      return "路径中有一段不是文件夹";
    case std::errc::is_a_directory:
      return "这是一个文件夹，不是文件";
    case std::errc::no_space_on_device:
    case std::errc::file_too_large:
      return "磁盘空间不足";
    case std::errc::read_only_file_system:
      return "磁盘或文件夹是只读的";
    case std::errc::file_exists:
      return "已有同名文件";
    case std::errc::directory_not_empty:
      return "文件夹不是空的";
    case std::errc::executable_format_error:
      return "不是可执行程序";
    case std::errc::text_file_busy:
    case std::errc::device_or_resource_busy:
      return "文件正被其他程序占用";
    case std::errc::filename_too_long:
      return "路径太长";
    case std::errc::too_many_files_open:
    case std::errc::too_many_files_open_in_system:
      return "打开的文件太多";
    case std::errc::not_enough_memory:
      return "内存不足";
    case std::errc::io_error:
      return "磁盘读写出错";
    case std::errc::invalid_argument:
      return "参数无效";
    case std::errc::cross_device_link:
      return "不能跨磁盘移动";
    case std::errc::connection_refused:
      return "无法连接到服务器";
    case std::errc::timed_out:
      return "连接超时";
    case std::errc::argument_list_too_long:
      return "命令行太长";
    // Known conditions without a sentence of their own also fall back to the original code's
    // number.
    default:
      return "系统错误（代码 " + std::to_string(code.value()) + "）";
  }
}

// A narrower set than system_reason: a missing file, a busy file or a bad argument is not counted,
// only conditions where the target refuses the write.
bool is_storage_failure(const std::error_code& code) {
  const auto condition = condition_of(code);
  if (!condition) return false;
  switch (*condition) {
    case std::errc::no_space_on_device:
    case std::errc::file_too_large:
    case std::errc::read_only_file_system:
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
    case std::errc::io_error:
      return true;
    default:
      return false;
  }
}

std::string system_failure_text(const std::system_error& error, const std::string& subject) {
  std::string what = subject;
  // A given subject wins even over a filesystem_error's path; an empty path1 leaves `what` empty,
  // and the result is then the reason alone.
  if (what.empty()) {
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
      if (!fs_error->path1().empty()) what = path_text(fs_error->path1());
    }
  }
  const std::string reason = system_reason(error.code());
  // For example, permission_denied on a filesystem_error with a path gives "权限不足：" followed by
  // path_text of that path.
  return what.empty() ? reason : reason + "：" + what;
}

std::string user_failure_text(const std::exception& error) {
  // filesystem_error derives from system_error, so it also takes this branch and gets its path
  // named.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system_failure_text(*system);
  return error.what();
}

std::string failure_detail(const std::exception& error) {
  // A transfer failure's what() is already the user's text; libcurl's own words are in detail.
  if (const auto* transfer = dynamic_cast<const TransferError*>(&error); transfer && !transfer->detail.empty()) {
    // The user's sentence first, then " | " and libcurl's words; an empty detail falls through to
    // what() alone.
    return std::string(transfer->what()) + " | " + transfer->detail;
  }
  return error.what();
}

}  // namespace tav
