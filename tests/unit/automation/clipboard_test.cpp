/*
 * Tests the clipboard block encoders and the writer that places those blocks through a
 * `ClipboardApi`. `FakeApi` hands out memory blocks as small integer ids and records opens, waits
 * and closes. It tracks which blocks are still owned by the writer (`live`) and which the
 * clipboard took (`taken`), so tests can check that every failure path closes the clipboard and
 * frees exactly the blocks that were not taken. Each call kind has a counter, so a test can make
 * its n-th call fail.
 */
#include "desk/automation/clipboard.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/paths.h"
#include "desk/core/user_error.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(ClipboardBlocks, TextIsUtf16leWithOneNul) {
  EXPECT_EQ(unicode_text_block("ab"), bytes({0x61, 0, 0x62, 0, 0, 0}));
  // Line ends stay as they are; U+1F600 becomes the surrogate pair D83D DE00.
  EXPECT_EQ(unicode_text_block("\n\xF0\x9F\x98\x80"), bytes({0x0A, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  // Empty text still carries the two-byte terminator.
  EXPECT_EQ(unicode_text_block(""), bytes({0, 0}));
}

TEST(ClipboardBlocks, DropFilesBlockForOnePath) {
  const std::string block = dropfiles_block({"C:\\p\\1.png"});
  ASSERT_EQ(block.size(), 44u);  // 20 + 2 x (10 + 2)
  std::string header(20, '\0');
  // These header bytes follow the Windows DROPFILES layout: the offset of the file list at byte 0
  // and the wide-character flag at byte 16.
  header[0] = 0x14;
  header[16] = 0x01;
  EXPECT_EQ(block.substr(0, 20), header);
  EXPECT_EQ(block.substr(20, 20), unicode_text_block("C:\\p\\1.png").substr(0, 20));
  // The path's own NUL terminator, then the NUL that ends the list.
  EXPECT_EQ(block.substr(40), std::string(4, '\0'));
  EXPECT_EQ(drop_effect_block(), bytes({1, 0, 0, 0}));
}

TEST(ClipboardBlocks, DropFilesBlockKeepsOrderOfSeveralPaths) {
  const std::string block = dropfiles_block({"a", "\xE5\x9B\xBE"});  // "a", "图"
  // The paths follow one another in order, each in UTF-16LE ending in NUL, and one more NUL closes
  // the list.
  EXPECT_EQ(block.substr(20), bytes({0x61, 0, 0, 0, 0xFE, 0x56, 0, 0, 0, 0}));
}

// Records the calls the writer makes; each call can be made to fail.
class FakeApi : public ClipboardApi {
 public:
  int busy_attempts = 0;  // open() fails this many times
  bool fail_empty = false;
  int fail_alloc_at = -1, fail_lock_at = -1, fail_set_at = -1;  // 0-based block index
  unsigned registered = 49321;

  int opens = 0, closes = 0;
  std::vector<int> waits;
  std::map<unsigned, std::string> clipboard;
  std::set<int> live;   // allocated and neither freed nor taken
  std::set<int> taken;  // owned by the clipboard
  std::map<int, std::string> memory;

  // The first `busy_attempts` calls fail; each call counts, successful or not.
  bool open() override { return ++opens > busy_attempts; }
  bool empty() override {
    if (fail_empty) return false;
    clipboard.clear();
    return true;
  }
  Memory alloc(std::size_t size) override {
    // The counters are post-incremented, so `fail_*_at` selects a call by its zero-based order.
    if (allocs++ == fail_alloc_at) return nullptr;
    const int id = next_id_++;
    // Filled with a filler byte, so a block the writer forgot to fill would not match the expected
    // bytes.
    memory[id] = std::string(size, '\x7f');
    live.insert(id);
    return handle(id);
  }
  void* lock(Memory m) override { return locks++ == fail_lock_at ? nullptr : memory[id(m)].data(); }
  void unlock(Memory) override {}
  // A successful set moves the block from `live` to `taken`; the writer must not free it
  // afterwards.
  bool set(unsigned format, Memory m) override {
    if (sets++ == fail_set_at) return false;
    clipboard[format] = memory[id(m)];
    live.erase(id(m));
    taken.insert(id(m));
    return true;
  }
  void close() override { ++closes; }
  void free(Memory m) override {
    EXPECT_EQ(taken.count(id(m)), 0u) << "freed a block the clipboard owns";
    live.erase(id(m));
  }
  unsigned register_format(std::string_view name) override {
    EXPECT_EQ(name, PREFERRED_DROP_EFFECT);
    return registered;
  }
  void wait_ms(int ms) override { waits.push_back(ms); }

 private:
  // Ids start at 1, so no handed-out block is null, which is reserved for allocation failure.
  static Memory handle(int id) { return reinterpret_cast<Memory>(static_cast<std::intptr_t>(id)); }
  static int id(Memory m) { return static_cast<int>(reinterpret_cast<std::intptr_t>(m)); }
  int next_id_ = 1, allocs = 0, locks = 0, sets = 0;
};

std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(ClipboardWriter, TextAndFilesReachTheClipboard) {
  FakeApi api;
  api.busy_attempts = 2;
  set_windows_clipboard_text(&api, "ab");
  EXPECT_EQ(api.clipboard.at(CF_UNICODETEXT_FORMAT), bytes({0x61, 0, 0x62, 0, 0, 0}));
  // Two refusals lead to two waits of 50 ms each, then the third open succeeds and the clipboard
  // is closed once.
  EXPECT_EQ(api.waits, (std::vector<int>{50, 50}));
  EXPECT_EQ(api.closes, 1);

  testing::TempDir dir;
  testing::write_file(dir / "1.png", "x");
  set_windows_clipboard_files(&api, {dir / "1.png"});
  // Writing files empties the clipboard first, then sets the file list and the drop effect, so
  // these two formats are all that remain.
  ASSERT_EQ(api.clipboard.size(), 2u) << "the text was emptied away";
  EXPECT_EQ(api.clipboard.at(CF_HDROP_FORMAT), dropfiles_block({path_text(absolute_resolved(dir / "1.png"))}));
  EXPECT_EQ(api.clipboard.at(api.registered), drop_effect_block());
  EXPECT_TRUE(api.live.empty());
}

TEST(ClipboardWriter, BusyClipboardGivesUpAfterFortyAttempts) {
  FakeApi api;
  api.busy_attempts = 1000;
  EXPECT_EQ(failure_of([&] { set_windows_clipboard_text(&api, "ab"); }), "系统剪贴板正被其他程序占用");
  // Forty opens with thirty-nine waits: there is no wait after the last attempt. Since no open
  // succeeded, nothing is closed.
  EXPECT_EQ(api.opens, 40);
  EXPECT_EQ(api.waits, std::vector<int>(39, 50));
  EXPECT_EQ(api.closes, 0);

  FakeApi last;
  last.busy_attempts = 39;  // the fortieth attempt still counts
  set_windows_clipboard_text(&last, "ab");
  EXPECT_EQ(last.clipboard.size(), 1u);
}

TEST(ClipboardWriter, FailuresCloseAndFreeWhatTheClipboardDidNotTake) {
  struct Case {
    const char* name;
    std::function<void(FakeApi&)> arrange;
    std::string message;
    std::size_t formats_left;
  };
  const std::vector<Case> cases = {
      {"empty", [](FakeApi& a) { a.fail_empty = true; }, "无法清空系统剪贴板", 0},
      {"alloc of the second block", [](FakeApi& a) { a.fail_alloc_at = 1; }, "剪贴板内存分配失败", 1},
      {"lock of the first block", [](FakeApi& a) { a.fail_lock_at = 0; }, "剪贴板内存锁定失败", 0},
      {"set of the second block", [](FakeApi& a) { a.fail_set_at = 1; }, "写入系统剪贴板失败", 1},
      {"set of the first block", [](FakeApi& a) { a.fail_set_at = 0; }, "写入系统剪贴板失败", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApi api;
    c.arrange(api);
    EXPECT_EQ(failure_of([&] { set_windows_clipboard_formats(api, {{13, "a"}, {15, "bb"}}); }), c.message);
    // After a successful open, the clipboard is closed exactly once, whatever step failed.
    EXPECT_EQ(api.closes, 1);
    EXPECT_TRUE(api.live.empty()) << "leaked a block";
    EXPECT_EQ(api.clipboard.size(), c.formats_left);
  }
}

TEST(ClipboardWriter, FileCopyChecks) {
  FakeApi api;
  // An empty file list is refused before the api is checked for null and before any open.
  EXPECT_EQ(failure_of([&] { set_windows_clipboard_files(&api, {}); }), "没有可复制的资产文件");
  EXPECT_EQ(failure_of([&] { set_windows_clipboard_files(nullptr, {}); }), "没有可复制的资产文件");
  EXPECT_EQ(api.opens, 0);
  // A registered format of 0 counts as a failed registration, and it is reported before the
  // clipboard is opened.
  api.registered = 0;
  EXPECT_EQ(failure_of([&] { set_windows_clipboard_files(&api, {"x.png"}); }), "无法注册文件复制剪贴板格式");
  EXPECT_EQ(api.opens, 0);
}

TEST(ClipboardWriter, WithoutASystemClipboardCopiesFail) {
  // With no api, text copies report that only Windows is supported, while an empty file list still
  // reports that there are no files.
  SystemClipboard none(nullptr);
  EXPECT_EQ(failure_of([&] { none.set_text("ab"); }), "系统剪贴板粘贴仅支持 Windows");
  EXPECT_EQ(failure_of([&] { none.set_files({}); }), "没有可复制的资产文件");
  EXPECT_EQ(failure_of([&] { none.set_files({"x.png"}); }), "系统剪贴板粘贴仅支持 Windows");
}

}  // namespace
}  // namespace tav
