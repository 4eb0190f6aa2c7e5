// The crash handler on Windows: an unhandled exception writes a minidump (dbghelp) and a short
// text beside it. The paths are prepared beforehand in fixed buffers; the handler itself only
// formats into them and calls the system.
#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <stdexcept>

#include "common/crash_report.h"

namespace tav {

namespace {

// Room for the longest extended-length Windows path plus its terminator.
constexpr std::size_t kPathMax = 32768;

// set_crash_folder fills the inactive slot and only then switches g_active_folder, so the handler
// sees a complete path. -1 means no folder yet, and write_report then does nothing.
wchar_t g_folders[2][kPathMax];
std::atomic<int> g_active_folder{-1};
char g_program[64];
char g_version[32];
// Filled by on_terminate before end_after, so the report can name the exception.
char g_uncaught[512];
// The first handler to run sets it. A later entry, such as an abort raised while reporting, skips
// the report and only ends the process.
std::atomic<bool> g_in_handler{false};

// Fixed-capacity text with no allocation. add and number stop one short of N, so the text always
// stays zero-terminated and overlong input is cut off.
template <typename Char, std::size_t N>
struct Text {
  Char text[N];
  std::size_t size = 0;
  void add(const Char* s) {
    while (*s && size + 1 < N) text[size++] = *s++;
    text[size] = 0;
  }
  // Digits are collected lowest first and then reversed; width pads with zeros. Example: number(7,
  // 2) gives "07", number(255, 0, 16) gives "FF".
  void number(unsigned long long value, int width = 0, unsigned base = 10) {
    Char digits[32];
    int n = 0;
    do {
      const unsigned digit = static_cast<unsigned>(value % base);
      digits[n++] = static_cast<Char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
      value /= base;
    } while (value != 0 && n < 32);
    while (n < width && n < 32) digits[n++] = '0';
    while (n > 0 && size + 1 < N) text[size++] = digits[--n];
    text[size] = 0;
  }
};

void write_all(HANDLE file, const char* data, std::size_t size) {
  DWORD written = 0;
  WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
}

// info is null when the call comes through end_after, and `cause` then stands as the reason.
void write_report(EXCEPTION_POINTERS* info, const char* cause) {
  const int slot = g_active_folder.load();
  if (slot < 0) return;
  const wchar_t* folder = g_folders[slot];
  // Every missing folder on the way: a data root whose logs were never written has none.
  Text<wchar_t, kPathMax> prefix;
  prefix.add(folder);
  for (std::size_t i = 3; i < prefix.size; ++i) {  // past "C:\"
    if (prefix.text[i] != L'\\' && prefix.text[i] != L'/') continue;
    const wchar_t separator = prefix.text[i];
    prefix.text[i] = 0;
    CreateDirectoryW(prefix.text, nullptr);
    prefix.text[i] = separator;
  }
  // The last component has no trailing separator, so the loop never creates it.
  CreateDirectoryW(folder, nullptr);

  SYSTEMTIME now;
  GetLocalTime(&now);
  const DWORD pid = GetCurrentProcessId();
  const DWORD tid = GetCurrentThreadId();
  // One stem "crash-YYYYMMDD-HHMMSS-pid" is shared by the dump and the text, so the two files sit
  // side by side.
  Text<wchar_t, 128> stem;
  stem.add(L"crash-");
  stem.number(now.wYear, 4);
  stem.number(now.wMonth, 2);
  stem.number(now.wDay, 2);
  stem.add(L"-");
  stem.number(now.wHour, 2);
  stem.number(now.wMinute, 2);
  stem.number(now.wSecond, 2);
  stem.add(L"-");
  stem.number(pid);

  Text<wchar_t, kPathMax> dump_path;
  dump_path.add(folder);
  dump_path.add(L"\\");
  dump_path.add(stem.text);
  dump_path.add(L".dmp");
  bool dumped = false;
  // CREATE_ALWAYS replaces a file of the same name.
  const HANDLE dump =
      CreateFileW(dump_path.text, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (dump != INVALID_HANDLE_VALUE) {
    MINIDUMP_EXCEPTION_INFORMATION exception{};
    exception.ThreadId = tid;
    exception.ExceptionPointers = info;
    exception.ClientPointers = FALSE;
    // ClientPointers is FALSE because info lies in this process; without info, no exception stream
    // is written.
    dumped = MiniDumpWriteDump(GetCurrentProcess(), pid, dump, MiniDumpNormal, info ? &exception : nullptr, nullptr,
                               nullptr) != FALSE;
    CloseHandle(dump);
  }

  Text<wchar_t, kPathMax> text_path;
  text_path.add(folder);
  text_path.add(L"\\");
  text_path.add(stem.text);
  text_path.add(L".txt");
  const HANDLE file =
      CreateFileW(text_path.text, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without the text file, a dump written above remains on its own.
  if (file == INVALID_HANDLE_VALUE) return;
  // Narrow UTF-8 text of at most 2047 bytes; a long what() text is cut off.
  Text<char, 2048> head;
  head.add("程序：");
  head.add(g_program);
  head.add(" V");
  head.add(g_version);
  head.add("\r\n时间：");
  head.number(now.wYear, 4);
  head.add("-");
  head.number(now.wMonth, 2);
  head.add("-");
  head.number(now.wDay, 2);
  head.add(" ");
  head.number(now.wHour, 2);
  head.add(":");
  head.number(now.wMinute, 2);
  head.add(":");
  head.number(now.wSecond, 2);
  head.add("\r\n进程：");
  head.number(pid);
  head.add("  线程：");
  head.number(tid);
  head.add("\r\n原因：");
  // A structured exception gives its code as 8 hex digits and the faulting address; otherwise the
  // cause from end_after is used.
  if (info && info->ExceptionRecord) {
    head.add("异常 0x");
    head.number(info->ExceptionRecord->ExceptionCode, 8, 16);
    head.add("，地址 0x");
    head.number(reinterpret_cast<unsigned long long>(info->ExceptionRecord->ExceptionAddress), 0, 16);
  } else {
    head.add(cause);
  }
  head.add("\r\n");
  if (g_uncaught[0] != '\0') {
    head.add("未处理的异常：");
    head.add(g_uncaught);
    head.add("\r\n");
  }
  // The dump file is named only when MiniDumpWriteDump succeeded.
  head.add(dumped ? "小型转储：" : "小型转储未能写入");
  if (dumped) {
    // The stem is ASCII: a plain narrowing keeps it.
    for (std::size_t i = 0; i < stem.size && head.size + 1 < sizeof head.text; ++i) {
      head.text[head.size++] = static_cast<char>(stem.text[i]);
    }
    head.text[head.size] = 0;
    head.add(".dmp");
  }
  head.add("\r\n");
  write_all(file, head.text, head.size);
  FlushFileBuffers(file);
  CloseHandle(file);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  if (!g_in_handler.exchange(true)) write_report(info, "未处理的异常");
  return EXCEPTION_EXECUTE_HANDLER;  // the process ends without the system's error box
}

// TerminateProcess with status 3 skips atexit handlers and static destructors; _Exit runs only if
// that call returns.
[[noreturn]] void end_after(const char* cause) {
  if (!g_in_handler.exchange(true)) write_report(nullptr, cause);
  TerminateProcess(GetCurrentProcess(), 3);
  std::_Exit(3);
}

// Installed for SIGABRT, so a call to std::abort also leaves a report.
void on_abort_signal(int /*sig*/) { end_after("abort()"); }

// The exception's text is copied before end_after, because the report reads it from g_uncaught.
void on_terminate() {
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      std::strncpy(g_uncaught, e.what(), sizeof g_uncaught - 1);
    } catch (...) {
      std::strncpy(g_uncaught, "(not a std::exception)", sizeof g_uncaught - 1);
    }
  }
  end_after("std::terminate");
}

// The target always ends in a terminator, with the text cut to size - 1 characters.
void copy_text(char* target, std::size_t size, const std::string& text) {
  std::strncpy(target, text.c_str(), size - 1);
  target[size - 1] = '\0';
}

}  // namespace

void install_crash_handler(const std::string& program, const std::string& version) {
  copy_text(g_program, sizeof g_program, program);
  copy_text(g_version, sizeof g_version, version);
  // dbghelp is loaded now: loading a library inside the handler may take the loader lock.
  LoadLibraryW(L"dbghelp.dll");
  // No system dialog for critical errors or faults, so a crash does not wait for the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // The filter runs for structured exceptions that no handler caught.
  SetUnhandledExceptionFilter(on_unhandled_exception);
  std::signal(SIGABRT, on_abort_signal);
  std::set_terminate(on_terminate);
}

void set_crash_folder(const std::filesystem::path& folder) {
  const std::wstring text = folder.wstring();
  if (text.size() >= kPathMax - 64) return;  // room for the file name
  const int next = g_active_folder.load() == 0 ? 1 : 0;
  // The copy includes the terminator (size + 1).
  std::wmemcpy(g_folders[next], text.c_str(), text.size() + 1);
  g_active_folder = next;
}

namespace {
void throw_for_test() { throw std::runtime_error("deliberate crash for a test"); }
// The point: an exception that escapes ends in std::terminate, as an uncaught one does.
// NOLINTNEXTLINE(bugprone-exception-escape)
void call_without_catch() noexcept { throw_for_test(); }
}  // namespace

// "abort" reaches the SIGABRT handler, "exception" reaches std::terminate, and anything else
// raises an access violation; the final abort runs only if that call returns.
void crash_for_test(const std::string& kind) {
  if (kind == "abort") std::abort();
  if (kind == "exception") call_without_catch();
  RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::abort();
}

}  // namespace tav
