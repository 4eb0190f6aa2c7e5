// The crash handler on Linux: fatal signals write a report with a backtrace. Everything the
// handler touches is prepared beforehand in fixed buffers: in the handler only system calls
// that are safe in a signal run (no allocation, no stdio, no locks).
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "common/crash_report.h"
#include "common/paths.h"

namespace tav {

namespace {

constexpr std::size_t kPathMax = 4096;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Two slots, so a folder change never leaves the handler half a path: it reads the active one.
char g_folders[2][kPathMax];
std::atomic<int> g_active_folder{-1};
std::atomic<long> g_utc_offset{0};
char g_program[64];
char g_version[32];
char g_uncaught[512];  // what() of the exception that reached std::terminate
std::atomic<bool> g_in_handler{false};
alignas(16) char g_alt_stack[1 << 16];

// A small text builder on a fixed buffer.
struct Line {
  char text[1024];
  std::size_t size = 0;
  void add(const char* s) {
    while (*s && size < sizeof text) text[size++] = *s++;
  }
  void number(unsigned long long value, int width = 0, unsigned base = 10) {
    char digits[32];
    int n = 0;
    do {
      const unsigned digit = static_cast<unsigned>(value % base);
      digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
      value /= base;
    } while (value != 0 && n < 32);
    while (n < width && n < 32) digits[n++] = '0';
    while (n > 0 && size < sizeof text) text[size++] = digits[--n];
  }
};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm): no library call.
void civil(long long days, int& year, unsigned& month, unsigned& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "?";
  }
}

void write_report(int sig, const siginfo_t* info) {
  const int slot = g_active_folder.load();
  if (slot < 0) return;
  const char* folder = g_folders[slot];
  // Every missing folder on the way: a data root whose logs were never written has none.
  Line prefix;
  prefix.add(folder);
  if (prefix.size >= sizeof prefix.text) return;
  prefix.text[prefix.size] = '\0';
  for (std::size_t i = 1; i < prefix.size; ++i) {
    if (prefix.text[i] != '/') continue;
    prefix.text[i] = '\0';
    ::mkdir(prefix.text, 0700);
    prefix.text[i] = '/';
  }
  ::mkdir(folder, 0700);

  const long long now = static_cast<long long>(::time(nullptr)) + g_utc_offset.load();
  long long days = now / 86400;
  long long seconds = now % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  civil(days, year, month, day);
  const long pid = static_cast<long>(::getpid());
  const long tid = static_cast<long>(::syscall(SYS_gettid));

  Line path;
  path.add(folder);
  path.add("/crash-");
  path.number(static_cast<unsigned long long>(year), 4);
  path.number(month, 2);
  path.number(day, 2);
  path.add("-");
  path.number(static_cast<unsigned long long>(seconds / 3600), 2);
  path.number(static_cast<unsigned long long>(seconds / 60 % 60), 2);
  path.number(static_cast<unsigned long long>(seconds % 60), 2);
  path.add("-");
  path.number(static_cast<unsigned long long>(pid));
  path.add(".txt");
  if (path.size >= sizeof path.text) return;
  path.text[path.size] = '\0';
  const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;

  Line head;
  head.add("程序：");
  head.add(g_program);
  head.add(" V");
  head.add(g_version);
  head.add("\n时间：");
  head.number(static_cast<unsigned long long>(year), 4);
  head.add("-");
  head.number(month, 2);
  head.add("-");
  head.number(day, 2);
  head.add(" ");
  head.number(static_cast<unsigned long long>(seconds / 3600), 2);
  head.add(":");
  head.number(static_cast<unsigned long long>(seconds / 60 % 60), 2);
  head.add(":");
  head.number(static_cast<unsigned long long>(seconds % 60), 2);
  head.add("\n进程：");
  head.number(static_cast<unsigned long long>(pid));
  head.add("  线程：");
  head.number(static_cast<unsigned long long>(tid));
  head.add("\n原因：信号 ");
  head.number(static_cast<unsigned long long>(sig));
  head.add(" (");
  head.add(signal_name(sig));
  head.add(")");
  if (info && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)) {
    head.add("，地址 0x");
    head.number(reinterpret_cast<unsigned long long>(info->si_addr), 0, 16);
  }
  head.add("\n");
  write_all(fd, head.text, head.size);
  if (g_uncaught[0] != '\0') {
    Line uncaught;
    uncaught.add("未处理的异常：");
    uncaught.add(g_uncaught);
    uncaught.add("\n");
    write_all(fd, uncaught.text, uncaught.size);
  }
  static const char kStack[] = "\n调用栈：\n";
  write_all(fd, kStack, sizeof kStack - 1);
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  ::fsync(fd);
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void* /*context*/) {
  if (!g_in_handler.exchange(true)) write_report(sig, info);
  // The default action ends the process with the signal's own status (and a core where enabled).
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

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
  std::abort();  // the SIGABRT handler writes the report with the text above
}

void copy_text(char* target, std::size_t size, const std::string& text) {
  std::strncpy(target, text.c_str(), size - 1);
  target[size - 1] = '\0';
}

void remember_utc_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  g_utc_offset = local.tm_gmtoff;
}

}  // namespace

void install_crash_handler(const std::string& program, const std::string& version) {
  copy_text(g_program, sizeof g_program, program);
  copy_text(g_version, sizeof g_version, version);
  remember_utc_offset();
  // The first backtrace loads the unwinder (it allocates): do it now, not in the handler.
  void* warm[4];
  ::backtrace(warm, 4);
  // A stack overflow leaves no stack to run the handler on: it gets its own.
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
  std::set_terminate(on_terminate);
}

void set_crash_folder(const std::filesystem::path& folder) {
  const std::string text = path_text(folder);
  if (text.size() >= kPathMax - 64) return;  // room for the file name
  const int next = g_active_folder.load() == 0 ? 1 : 0;
  copy_text(g_folders[next], kPathMax, text);
  g_active_folder = next;
  remember_utc_offset();  // a change of the time zone since the start
}

namespace {
void throw_for_test() { throw std::runtime_error("deliberate crash for a test"); }
// The point: an exception that escapes ends in std::terminate, as an uncaught one does.
// NOLINTNEXTLINE(bugprone-exception-escape)
void call_without_catch() noexcept { throw_for_test(); }
}  // namespace

void crash_for_test(const std::string& kind) {
  if (kind == "abort") std::abort();
  if (kind == "exception") call_without_catch();
  ::raise(SIGSEGV);
  std::abort();
}

}  // namespace tav
