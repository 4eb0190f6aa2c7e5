/*
 * Builds the byte blocks the Windows clipboard expects and writes them through a ClipboardApi. The
 * three block builders encode every integer and code unit low byte first by hand, so their output
 * is the same on any host. set_windows_clipboard_formats opens the clipboard with retries, empties
 * it and hands over each block in that one opening. The text and file entry points reject a null
 * api and prepare their blocks first, and SystemClipboard runs one copy at a time under its mutex.
 */
#include "desk/automation/clipboard.h"

#include <cstdint>
#include <cstring>

#include "common/paths.h"
#include "common/text.h"
#include "desk/core/user_error.h"

namespace tav {

namespace {

constexpr const char* kUnsupported = "系统剪贴板粘贴仅支持 Windows";

// Emits the four bytes low byte first, as a little-endian DWORD: 20 becomes 0x14 0x00 0x00 0x00
// whatever the host's byte order.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Each UTF-16 code unit becomes two bytes, low then high; a surrogate pair is two units and so
// four bytes.
void append_utf16le(std::string& out, std::u16string_view units) {
  for (const char16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
}

// A UTF-16 NUL is one 16-bit unit, so two zero bytes.
void append_nul16(std::string& out) { out.append(2, '\0'); }

}  // namespace

std::string unicode_text_block(std::string_view utf8) {
  std::string out;
  // For example "A" gives 0x41 0x00, then the terminator adds 0x00 0x00, four bytes in all.
  append_utf16le(out, to_utf16(utf8));
  append_nul16(out);
  return out;
}

// Layout example: one path "C:\a" gives 20 header bytes, 8 path bytes, 2 for its NUL and 2 for the
// list's final NUL, 32 bytes; an empty list gives the header and the final NUL only.
std::string dropfiles_block(const std::vector<std::string>& utf8_paths) {
  std::string out;
  append_u32(out, 20);  // pFiles: the list follows the 20-byte header
  append_u32(out, 0);   // pt.x
  append_u32(out, 0);   // pt.y
  append_u32(out, 0);   // fNC
  append_u32(out, 1);   // fWide
  for (const auto& path : utf8_paths) {
    append_utf16le(out, to_utf16(path));
    append_nul16(out);
  }
  // After the last path's own NUL this makes the double NUL that ends the list.
  append_nul16(out);
  return out;
}

std::string drop_effect_block() {
  std::string out;
  append_u32(out, 1);  // DROPEFFECT_COPY
  return out;
}

void set_windows_clipboard_formats(ClipboardApi& api, const std::vector<ClipboardBlock>& blocks) {
  bool opened = false;
  // At most CLIPBOARD_OPEN_ATTEMPTS tries with a wait only between them: 40 tries and 39 waits of
  // 50 ms, about 1.95 seconds before giving up.
  for (int attempt = 1; attempt <= CLIPBOARD_OPEN_ATTEMPTS; ++attempt) {
    if (api.open()) {
      opened = true;
      break;
    }
    if (attempt < CLIPBOARD_OPEN_ATTEMPTS) api.wait_ms(CLIPBOARD_RETRY_MS);
  }
  if (!opened) throw UserError("系统剪贴板正被其他程序占用");

  // Blocks allocated here that the clipboard has not taken yet; ours to free.
  std::vector<ClipboardApi::Memory> owned;
  // Shared by the success and failure paths; it closes before freeing, and owned never holds more
  // than the one block whose hand-over is under way.
  auto release = [&] {
    api.close();
    for (auto memory : owned) api.free(memory);
    owned.clear();
  };
  try {
    // Emptying comes right after opening and before any set, so no earlier format is left beside
    // the new ones.
    if (!api.empty()) throw UserError("无法清空系统剪贴板");
    for (const auto& block : blocks) {
      ClipboardApi::Memory memory = api.alloc(block.bytes.size());
      if (!memory) throw UserError("剪贴板内存分配失败");
      owned.push_back(memory);
      void* target = api.lock(memory);
      if (!target) throw UserError("剪贴板内存锁定失败");
      std::memcpy(target, block.bytes.data(), block.bytes.size());
      // The block is unlocked before it is handed over.
      api.unlock(memory);
      if (!api.set(block.format, memory)) throw UserError("写入系统剪贴板失败");
      // Popped only once set succeeds; if lock, copy or set fails, the block is still in owned and
      // release frees it.
      owned.pop_back();  // the system owns it from here on
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

void set_windows_clipboard_text(ClipboardApi* api, std::string_view text) {
  if (!api) throw UserError(kUnsupported);
  set_windows_clipboard_formats(*api, {{CF_UNICODETEXT_FORMAT, unicode_text_block(text)}});
}

void set_windows_clipboard_files(ClipboardApi* api, const std::vector<std::filesystem::path>& paths) {
  // The empty-list check comes before the null-api check, so an empty list gives its own message
  // even where there is no clipboard.
  if (paths.empty()) throw UserError("没有可复制的资产文件");
  if (!api) throw UserError(kUnsupported);
  std::vector<std::string> resolved;
  resolved.reserve(paths.size());
  // Paths are resolved before the clipboard is opened, so a failing resolution leaves the
  // clipboard untouched.
  for (const auto& path : paths) resolved.push_back(path_text(absolute_resolved(path)));
  const unsigned effect_format = api->register_format(PREFERRED_DROP_EFFECT);
  if (effect_format == 0) throw UserError("无法注册文件复制剪贴板格式");
  // The drop list is set first, then the copy effect under the registered format.
  set_windows_clipboard_formats(*api,
                                 {{CF_HDROP_FORMAT, dropfiles_block(resolved)}, {effect_format, drop_effect_block()}});
}

void SystemClipboard::set_text(const std::string& text) {
  // The lock is held through the open retries, so a second caller in this process waits for the
  // whole first copy.
  std::lock_guard<std::mutex> lock(mutex_);
  set_windows_clipboard_text(api_.get(), text);
}

void SystemClipboard::set_files(const std::vector<std::filesystem::path>& paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  set_windows_clipboard_files(api_.get(), paths);
}

}  // namespace tav
