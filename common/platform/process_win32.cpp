/*
 * Starts detached programs on Windows, either unconnected or joined by two anonymous pipes. Both
 * spawn paths check argv, build the command line with windows_command_line, convert it to UTF-16
 * and call CreateProcessW in a new process group with either no window or no console.
 * spawn_with_pipe hands the four inheritable pipe ends to the child as C runtime descriptors 3 to
 * 6 and returns a WindowsProcessPipe owning non-inheritable duplicates of our two ends.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"

namespace tav {

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

// Windows executables carry an .exe suffix, so the stem app gives app.exe.
std::string program_file_name(const std::string& stem) { return stem + ".exe"; }

namespace {

std::wstring wide(const std::string& text) {
  // to_utf16 yields char16_t units; wchar_t is 16 bits on Windows, so copying unit by unit keeps
  // the text intact.
  const std::u16string u = to_utf16(text);
  return std::wstring(u.begin(), u.end());
}

[[noreturn]] void throw_last_error(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Owns a handle until released.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // out hands CreatePipe and DuplicateHandle the slot to fill; any handle already held would be
  // overwritten without being closed.
  HANDLE* out() { return &h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The C runtime hands descriptors to a child through STARTUPINFO's lpReserved2: a count, one
// flag byte per descriptor, then the handles. Descriptors 0 to 2 stay closed (a detached
// program has no console); 3 to 6 are the pipe ends.
std::vector<unsigned char> crt_descriptor_block(const HANDLE (&pipe_ends)[4]) {
  constexpr int kCount = 7;
  constexpr unsigned char kOpenPipe = 0x01 | 0x08;  // FOPEN | FPIPE
  // With 8-byte handles the layout is a 4-byte count, 7 flag bytes, then 7 handles of 8 bytes, 67
  // bytes in all; the handles sit unaligned, hence memcpy.
  std::vector<unsigned char> block(sizeof(int) + kCount + kCount * sizeof(HANDLE), 0);
  const int count = kCount;
  std::memcpy(block.data(), &count, sizeof count);
  unsigned char* flags = block.data() + sizeof(int);
  unsigned char* handles = flags + kCount;
  for (int fd = 0; fd < kCount; ++fd) {
    // Descriptors 0 to 2 get INVALID_HANDLE_VALUE with no flags; fd 3 takes pipe_ends[0], the
    // program's read end, through fd 6 with pipe_ends[3].
    const HANDLE h = fd < 3 ? INVALID_HANDLE_VALUE : pipe_ends[fd - 3];
    flags[fd] = fd < 3 ? 0 : kOpenPipe;
    std::memcpy(handles + fd * sizeof(HANDLE), &h, sizeof h);
  }
  return block;
}

class WindowsProcessPipe : public ProcessPipe {
 public:
  WindowsProcessPipe(HANDLE write_end, HANDLE read_end) : write_(write_end), read_(read_end) {}

  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      // Each write is capped at 64 KiB so the size fits a DWORD; a 200 KiB message goes out in
      // four calls of 64, 64, 64 and 8 KiB.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
      if (!WriteFile(write_.get(), bytes.data(), chunk, &written, nullptr) || written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  Read read_some(std::string& out, std::chrono::milliseconds timeout) override {
    // Anonymous pipes have no waitable reads: look, then sleep a little, until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(read_.get(), nullptr, 0, nullptr, &available, nullptr)) return Read::closed;
      if (available > 0) {
        char buffer[4096];
        DWORD got = 0;
        // Only what is already waiting is read, at most 4096 bytes, so ReadFile never blocks past
        // the timeout.
        const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
        if (!ReadFile(read_.get(), buffer, want, &got, nullptr) || got == 0) return Read::closed;
        out.append(buffer, got);
        return Read::data;
      }
      // The deadline is checked after a peek, so a zero timeout still looks once; with 20 ms
      // sleeps a reply can wait up to that long beyond its arrival.
      if (std::chrono::steady_clock::now() >= deadline) return Read::timed_out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  Handle write_;
  Handle read_;
};

}  // namespace

void SystemProcessSpawner::spawn(const SpawnRequest& request) {
  // An empty argv has no program to name, so it fails before anything is started.
  if (request.argv.empty()) throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "empty command");
  std::string narrow_line;
  try {
    narrow_line = windows_command_line(request.argv);
  } catch (const std::invalid_argument& e) {
    // windows_command_line's invalid_argument becomes a system_error, the same type every other
    // failure here throws.
    throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), e.what());
  }
  std::u16string line = to_utf16(narrow_line);
  std::wstring wline(line.begin(), line.end());
  std::u16string app = to_utf16(request.argv[0]);
  std::wstring wapp(app.begin(), app.end());
  std::wstring wdir;
  if (!request.working_dir.empty()) {
    std::u16string d = to_utf16(request.working_dir);
    wdir.assign(d.begin(), d.end());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // hide_window picks CREATE_NO_WINDOW, so a console program runs without a visible window;
  // otherwise DETACHED_PROCESS gives it no console at all.
  flags |= request.hide_window ? CREATE_NO_WINDOW : DETACHED_PROCESS;
  if (!CreateProcessW(wapp.c_str(), wline.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      wdir.empty() ? nullptr : wdir.c_str(), &si, &pi)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), request.argv[0]);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

std::unique_ptr<ProcessPipe> SystemProcessSpawner::spawn_with_pipe(const SpawnRequest& request) {
  if (request.argv.empty()) throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "empty command");
  std::string narrow_line;
  try {
    narrow_line = windows_command_line(request.argv);
  } catch (const std::invalid_argument& e) {
    throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), e.what());
  }
  std::wstring wline = wide(narrow_line);
  const std::wstring wapp = wide(request.argv[0]);
  const std::wstring wdir = request.working_dir.empty() ? std::wstring() : wide(request.working_dir);

  // Inheritable ends for the program; our own ends are duplicates that nothing inherits.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle to_read;
  Handle to_write;
  Handle from_read;
  Handle from_write;
  if (!CreatePipe(to_read.out(), to_write.out(), &inheritable, 0)) throw_last_error("CreatePipe");
  if (!CreatePipe(from_read.out(), from_write.out(), &inheritable, 0)) throw_last_error("CreatePipe");
  Handle our_write;
  Handle our_read;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, to_write.get(), self, our_write.out(), 0, FALSE, DUPLICATE_SAME_ACCESS) ||
      !DuplicateHandle(self, from_read.get(), self, our_read.out(), 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    throw_last_error("DuplicateHandle");
  }

  // The program reads 3, writes 4, and keeps 5 and 6 (copies of our ends) so that the pipes
  // never break when we let go. Only these four handles are inherited.
  HANDLE ends[4] = {to_read.get(), from_write.get(), to_write.get(), from_read.get()};
  std::vector<unsigned char> block = crt_descriptor_block(ends);
  SIZE_T list_size = 0;
  // The first call only reports the needed size in list_size and is expected to fail; the second
  // initialises the storage.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) throw_last_error("InitializeProcThreadAttributeList");
  // Even with bInheritHandles TRUE, the handle list attribute restricts inheritance to ends; each
  // listed handle must itself be inheritable, which the SECURITY_ATTRIBUTES above ensure.
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, ends, sizeof ends, nullptr, nullptr)) {
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(list);
    throw std::system_error(static_cast<int>(err), std::system_category(), "UpdateProcThreadAttribute");
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
  si.StartupInfo.lpReserved2 = block.data();
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  flags |= request.hide_window ? CREATE_NO_WINDOW : DETACHED_PROCESS;
  const BOOL started = CreateProcessW(wapp.c_str(), wline.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
  // The error is captured before DeleteProcThreadAttributeList, which may change the last error.
  const DWORD err = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!started) throw std::system_error(static_cast<int>(err), std::system_category(), request.argv[0]);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // release hands the duplicates to the pipe object; to_read and the other originals close at
  // return, leaving the program's inherited copies as the only other holders.
  return std::make_unique<WindowsProcessPipe>(our_write.release(), our_read.release());
}

}  // namespace tav
