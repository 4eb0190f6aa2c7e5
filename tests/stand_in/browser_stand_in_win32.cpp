// A browser stand-in for the Windows launch tests. Started by the desk like Chrome, it records
// into its profile folder (--user-data-dir) what a real browser would receive: its arguments
// (args.bin, NUL-separated UTF-8), the DevTools command read from descriptor 3 (command.bin),
// whether the handle named by TAVRINE_PROBE_HANDLE reached it (probe.txt), and whether its
// command input stayed open after the answer (input.txt). With --remote-debugging-pipe it
// answers Extensions.loadUnpacked on descriptor 4: an event first, then the reply, or an error
// with the message in TAVRINE_STAND_IN_REFUSE. done.txt, written last, holds "ok".
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

fs::path u8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Whole files only: the test polls for them.
bool write_file(const fs::path& path, const std::string& bytes) {
  fs::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(partial, path, ec);
  return !ec;
}

HANDLE descriptor_handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// One NUL-ended message from the pipe, or nothing when it ends first.
bool read_message(HANDLE in, std::string& message) {
  char ch = 0;
  DWORD got = 0;
  while (ReadFile(in, &ch, 1, &got, nullptr) && got == 1) {
    if (ch == '\0') return true;
    message.push_back(ch);
  }
  return false;
}

bool write_all(HANDLE out, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// The desk lets go of its ends after the answer; the pipe must not break for us (a real browser
// quits when its command input ends). Two seconds of looking is enough to tell.
std::string input_after_answer(HANDLE in) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    DWORD available = 0;
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) return "ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "open";
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!wargv) return 2;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(wargv[i]));
  LocalFree(wargv);

  fs::path profile;
  bool piped = false;
  for (const auto& arg : args) {
    const std::string key = "--user-data-dir=";
    if (arg.rfind(key, 0) == 0) profile = u8_path(arg.substr(key.size()));
    if (arg == "--remote-debugging-pipe") piped = true;
  }
  if (profile.empty()) return 2;

  std::string joined;
  for (const auto& arg : args) joined += arg + '\0';
  if (!write_file(profile / "args.bin", joined)) return 2;

  std::string probe = "none";
  if (const char* value = std::getenv("TAVRINE_PROBE_HANDLE")) {
    DWORD flags = 0;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value, nullptr, 10)));
    probe = GetHandleInformation(handle, &flags) ? "inherited" : "closed";
  }
  if (!write_file(profile / "probe.txt", probe)) return 2;

  if (piped) {
    const HANDLE in = descriptor_handle(3);
    const HANDLE out = descriptor_handle(4);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
      write_file(profile / "done.txt", "no pipe descriptors");
      return 3;
    }
    std::string command;
    if (!read_message(in, command)) {
      write_file(profile / "done.txt", "the command input ended");
      return 3;
    }
    write_file(profile / "command.bin", command + '\0');
    const nlohmann::json request = nlohmann::json::parse(command, nullptr, false);
    nlohmann::json reply = {{"id", request.is_object() ? request.value("id", 0) : 0}};
    if (const char* refusal = std::getenv("TAVRINE_STAND_IN_REFUSE")) {
      reply["error"] = {{"code", -32000}, {"message", refusal}};
    } else {
      reply["result"] = {{"id", "standinextensionid"}};
    }
    if (!write_all(out, std::string("{\"method\":\"Target.targetCreated\"}") + '\0' + reply.dump() + '\0')) {
      write_file(profile / "done.txt", "the answer could not be written");
      return 3;
    }
    write_file(profile / "input.txt", input_after_answer(in));
  }
  write_file(profile / "done.txt", "ok");
  return 0;
}
