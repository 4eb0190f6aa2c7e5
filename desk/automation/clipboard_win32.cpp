// The Win32 clipboard and global-memory calls behind the portable writer.
#include <windows.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "desk/automation/clipboard.h"

namespace tav {

namespace {

// Each ClipboardApi method forwards to the Win32 function named beside it in the interface; Memory
// carries an HGLOBAL through void*.
class Win32ClipboardApi : public ClipboardApi {
 public:
  bool open() override { return OpenClipboard(nullptr) != 0; }
  bool empty() override { return EmptyClipboard() != 0; }
  Memory alloc(std::size_t size) override { return GlobalAlloc(GMEM_MOVEABLE, size); }
  void* lock(Memory memory) override { return GlobalLock(static_cast<HGLOBAL>(memory)); }
  void unlock(Memory memory) override { GlobalUnlock(static_cast<HGLOBAL>(memory)); }
  bool set(unsigned format, Memory memory) override {
    // SetClipboardData returns null on failure; on success the system owns the memory, which is
    // why the writer stops tracking it.
    return SetClipboardData(format, static_cast<HANDLE>(memory)) != nullptr;
  }
  void close() override { CloseClipboard(); }
  void free(Memory memory) override { GlobalFree(static_cast<HGLOBAL>(memory)); }
  unsigned register_format(std::string_view name) override {
    // The converted name lives until the call returns, so its c_str pointer stays valid; char16_t
    // and WCHAR are both 16-bit units on Windows.
    const std::u16string wide = to_utf16(name);
    return RegisterClipboardFormatW(reinterpret_cast<LPCWSTR>(wide.c_str()));
  }
  void wait_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

std::unique_ptr<ClipboardApi> native_clipboard_api() { return std::make_unique<Win32ClipboardApi>(); }

}  // namespace tav
