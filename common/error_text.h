#pragma once
// System failures in the user's language. The system's own English text (errno, Win32, the C++
// library's "filesystem error: …") never reaches a window; callers keep it for the diagnostics.
#include <exception>
#include <string>
#include <system_error>

namespace tav {

// The reason alone: "权限不足", "找不到文件", "磁盘空间不足" …; "系统错误（代码 N）" for the rare rest.
std::string system_reason(const std::error_code& code);

// True when the code says the disk or the folder cannot take a write (full, read-only, no right):
// a failure of the program's storage rather than of the user's request.
bool is_storage_failure(const std::error_code& code);

// A system failure with what it concerns: "权限不足：C:\\…\\chrome.exe" (a filesystem_error
// names its first path; `subject` overrides it when given).
std::string system_failure_text(const std::system_error& error, const std::string& subject = {});

// What the user reads for any failure: system failures through system_failure_text, everything
// else as it says (the program's own failures already speak Chinese).
std::string user_failure_text(const std::exception& error);

// The original text of a failure, for the diagnostics and the "详细信息" of a message.
std::string failure_detail(const std::exception& error);

}  // namespace tav
