#pragma once
// The system clipboard as the extension's feeding needs it: text as Unicode text, files as a
// file drop list marked for copying. The byte blocks and the writer's steps are portable; only
// the raw clipboard and global-memory calls are platform code (clipboard_win32.cpp).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

inline constexpr unsigned CF_UNICODETEXT_FORMAT = 13;
inline constexpr unsigned CF_HDROP_FORMAT = 15;
inline constexpr const char* PREFERRED_DROP_EFFECT = "Preferred DropEffect";
inline constexpr int CLIPBOARD_OPEN_ATTEMPTS = 40;
inline constexpr int CLIPBOARD_RETRY_MS = 50;

// UTF-16LE of the text followed by one NUL character; supplementary characters as surrogate pairs.
std::string unicode_text_block(std::string_view utf8);
// A DROPFILES header (pFiles 20, fWide 1) and each path in UTF-16LE with its NUL, then one more NUL.
std::string dropfiles_block(const std::vector<std::string>& utf8_paths);
// DROPEFFECT_COPY as 4 little-endian bytes.
std::string drop_effect_block();

struct ClipboardBlock {
  unsigned format = 0;
  std::string bytes;
};

// The raw calls the writer makes, one method per system function.
class ClipboardApi {
 public:
  using Memory = void*;
  virtual ~ClipboardApi() = default;
  virtual bool open() = 0;                                      // OpenClipboard(no owner)
  virtual bool empty() = 0;                                     // EmptyClipboard
  virtual Memory alloc(std::size_t size) = 0;                   // GlobalAlloc(GMEM_MOVEABLE)
  virtual void* lock(Memory memory) = 0;                        // GlobalLock
  virtual void unlock(Memory memory) = 0;                       // GlobalUnlock
  virtual bool set(unsigned format, Memory memory) = 0;         // SetClipboardData
  virtual void close() = 0;                                     // CloseClipboard
  virtual void free(Memory memory) = 0;                         // GlobalFree
  virtual unsigned register_format(std::string_view name) = 0;  // RegisterClipboardFormatW; 0 on failure
  virtual void wait_ms(int ms) = 0;
};

// Empties the clipboard and sets every block in order in one opening; frees what it did not take.
// Throws UserError with the failure's message.
void set_windows_clipboard_formats(ClipboardApi& api, const std::vector<ClipboardBlock>& blocks);
// `api` null: there is no system clipboard here, and the copy fails saying so.
void set_windows_clipboard_text(ClipboardApi* api, std::string_view text);
// Paths are made absolute with links resolved. An empty list fails before anything else.
void set_windows_clipboard_files(ClipboardApi* api, const std::vector<std::filesystem::path>& paths);

// This platform's clipboard calls; null where there is no system clipboard to write.
std::unique_ptr<ClipboardApi> native_clipboard_api();

// What the automation routes call; tests substitute a recorder.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void set_text(const std::string& text) = 0;
  virtual void set_files(const std::vector<std::filesystem::path>& paths) = 0;
};

// The system clipboard; without one every copy fails with "系统剪贴板粘贴仅支持 Windows"
// (the file copy after its empty-list check).
class SystemClipboard : public Clipboard {
 public:
  explicit SystemClipboard(std::unique_ptr<ClipboardApi> api = native_clipboard_api()) : api_(std::move(api)) {}
  void set_text(const std::string& text) override;
  void set_files(const std::vector<std::filesystem::path>& paths) override;

 private:
  std::unique_ptr<ClipboardApi> api_;
  std::mutex mutex_;  // one copy of this process at a time; other programs are met by the retries
};

}  // namespace tav
