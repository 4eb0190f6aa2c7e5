// windows.h first: the headers below build on its definitions.
#include <windows.h>

#include <psapi.h>

#include <condition_variable>
#include <cwchar>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/process.h"
#include "common/text.h"
#include "tests/support/child_process.h"

namespace tav::testing {

namespace {

// Goes through UTF-16 because wchar_t holds UTF-16 units on Windows.
std::wstring wide(const std::string& utf8) {
  const std::u16string u = to_utf16(utf8);
  return std::wstring(u.begin(), u.end());
}

}  // namespace

// Two reader threads drain stdout and stderr with blocking ReadFile into the buffers under mutex,
// and notify changed after each chunk and at end of file. read_line() waits on that condition, and
// finish() waits on the process handle and then joins both readers.
struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE in = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::string out_buf, err_buf;
  bool out_open = true, err_open = true;
  std::thread out_reader, err_reader;
  bool exited = false;

  void read_all(HANDLE h, std::string* buf, bool* open) {
    char chunk[65536];
    DWORD got = 0;
    // ReadFile ends only when every write end is closed, which is why the constructor closes this
    // process's copies right after starting the child.
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      std::lock_guard lock(mutex);
      buf->append(chunk, got);
      changed.notify_all();
    }
    // Each reader owns its read handle and closes it when done.
    CloseHandle(h);
    std::lock_guard lock(mutex);
    *open = false;
    changed.notify_all();
  }
};

ChildProcess::ChildProcess(const ChildOptions& options) : impl_(std::make_unique<Impl>()) {
  SECURITY_ATTRIBUTES inherit{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!CreatePipe(&in_r, &in_w, &inherit, 0) || !CreatePipe(&out_r, &out_w, &inherit, 0) ||
      !CreatePipe(&err_r, &err_w, &inherit, 0)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreatePipe");
  }
  // Only the child's ends stay inheritable. If the child held the stdin write end, it would never
  // see the end of its input.
  for (HANDLE h : {in_w, out_r, err_r}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

  std::map<std::wstring, std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a series of NUL-terminated strings ended by an empty one.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      // The search starts at 1 because some entries begin with '=', for example the per-drive
      // folder entries.
      const auto eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[wide(name)] = wide(*value);
    } else {
      env.erase(wide(name));
    }
  }
  std::wstring env_block;
  // Rebuilt as a NUL-separated block with a closing extra NUL. CREATE_UNICODE_ENVIRONMENT marks it
  // as wide text.
  for (const auto& [name, value] : env) env_block += name + L"=" + value + L'\0';
  env_block += L'\0';

  // The programs' own quoting: plain quotes around an argument ending in a backslash (C:\) escape the quote.
  std::wstring command = wide(windows_command_line(options.argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = options.working_dir.wstring();
  // argv[0] is given as the application name, so no search path is used, and at() throws when argv
  // is empty.
  const BOOL started = CreateProcessW(wide(options.argv.at(0)).c_str(), command.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env_block.data(),
                                      dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // Read at once, before the CloseHandle calls below can overwrite it.
  const DWORD error = GetLastError();
  // The child's ends are closed here so the readers see end of file once the child exits.
  CloseHandle(in_r);
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (!started) {
    CloseHandle(in_w);
    CloseHandle(out_r);
    CloseHandle(err_r);
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcessW");
  }
  CloseHandle(pi.hThread);
  impl_->process = pi.hProcess;
  impl_->in = in_w;
  Impl* impl = impl_.get();
  // The threads hold a raw Impl pointer. finish() or the destructor joins them before Impl goes
  // away.
  impl_->out_reader = std::thread([impl, out_r] { impl->read_all(out_r, &impl->out_buf, &impl->out_open); });
  impl_->err_reader = std::thread([impl, err_r] { impl->read_all(err_r, &impl->err_buf, &impl->err_open); });
}

ChildProcess::~ChildProcess() {
  // After finish() the readers are already joined, so joinable() is false and the joins below are
  // skipped.
  if (!impl_->exited) TerminateProcess(impl_->process, 1);
  close_input();
  if (impl_->out_reader.joinable()) impl_->out_reader.join();
  if (impl_->err_reader.joinable()) impl_->err_reader.join();
  CloseHandle(impl_->process);
}

void ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty() && impl_->in) {
    DWORD put = 0;
    // WriteFile blocks until the child reads. Because the readers drain output on their own
    // threads, a child that writes a lot cannot stall this call, and a failure simply stops
    // writing.
    if (!WriteFile(impl_->in, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) return;
    bytes.remove_prefix(put);
  }
}

long ChildProcess::pid() const { return static_cast<long>(GetProcessId(impl_->process)); }

void ChildProcess::close_input() {
  if (impl_->in) CloseHandle(impl_->in);
  impl_->in = nullptr;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  std::size_t lf = std::string::npos;
  // Waits for a complete line, for stdout to close, or for the timeout.
  impl_->changed.wait_for(lock, timeout, [&] {
    lf = impl_->out_buf.find('\n');
    return lf != std::string::npos || !impl_->out_open;
  });
  // Searched again because the wait can end on out_open or on the timeout alone.
  lf = impl_->out_buf.find('\n');
  if (lf == std::string::npos) return std::nullopt;
  std::string line = impl_->out_buf.substr(0, lf);
  impl_->out_buf.erase(0, lf + 1);
  return line;
}

ChildResult ChildProcess::finish(std::chrono::milliseconds timeout) {
  close_input();
  ChildResult r;
  // The timeout covers only the process exit. The reader joins below have no time limit.
  if (WaitForSingleObject(impl_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    r.timed_out = true;
    TerminateProcess(impl_->process, 1);
    WaitForSingleObject(impl_->process, INFINITE);
  }
  impl_->exited = true;
  impl_->out_reader.join();
  impl_->err_reader.join();
  DWORD code = 0;
  // A process ended by TerminateProcess reports 1 here, not 128 plus a signal number.
  GetExitCodeProcess(impl_->process, &code);
  r.exit_code = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(impl_->process, &counters, sizeof counters)) {
    r.peak_rss_kb = static_cast<long>(counters.PeakWorkingSetSize / 1024);
  }
  FILETIME created, ended, kernel, user;
  if (GetProcessTimes(impl_->process, &created, &ended, &kernel, &user)) {
    auto ticks = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    // For example, 25,000,000 ticks of kernel plus user time divided by 10000 gives 2500 ms.
    r.cpu_ms = static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;  // 100 ns units
  }
  r.out = std::move(impl_->out_buf);
  r.err = std::move(impl_->err_buf);
  return r;
}

ChildResult run_child(const ChildOptions& options, std::string_view input, std::chrono::milliseconds timeout) {
  ChildProcess child(options);
  child.write(input);
  return child.finish(timeout);
}

}  // namespace tav::testing
