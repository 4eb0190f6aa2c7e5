// The clipboard routes on Windows write the real clipboard: what another program reads back is
// the job's prompt as Unicode text (supplementary characters as surrogate pairs), and the
// attachment as a file drop list marked for copying, which the shell's own reader understands.
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/paths.h"
#include "common/text.h"
#include "desk/automation/clipboard.h"
#include "tests/integration/server_fixture.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The bytes of one clipboard format, as a reading program gets them; nothing when absent.
std::optional<std::string> clipboard_bytes(unsigned format) {
  // A failed open, for example while another program holds the clipboard, is reported as absent,
  // just like a missing format.
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::string> bytes;
  // The handle stays the clipboard's, so it is only locked for the copy and never freed here.
  if (HANDLE data = GetClipboardData(format)) {
    if (const void* p = GlobalLock(data)) {
      // The copy spans the whole block as GlobalSize reports it, so trailing terminators are part
      // of the bytes compared below.
      bytes = std::string(static_cast<const char*>(p), GlobalSize(data));
      GlobalUnlock(data);
    }
  }
  // Closed before returning, so the route's next open of the clipboard is not refused.
  CloseClipboard();
  return bytes;
}

// Reads the drop list through the shell's DragQueryFileW, as a pasting program would, instead of
// parsing the block by hand.
std::vector<std::wstring> dropped_files() {
  std::vector<std::wstring> files;
  if (!OpenClipboard(nullptr)) return files;
  if (auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
    // Index 0xFFFFFFFF makes DragQueryFileW return the number of files instead of copying a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // With a null buffer the call returns the name's length without its NUL; one extra character
      // leaves room for it, and the resize trims back to the count copied.
      std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
      name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
      files.push_back(name);
    }
  }
  CloseClipboard();
  return files;
}

class WindowsClipboardRoutes : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    const fs::path browser = f.home / "chrome.exe";
    write_file(browser, "");
    app().state().browser_paths["chrome"] = path_text(browser);
    app().state().browser_kind = "chrome";
    account = testing::AppSeam::accounts(app()).create_account("账号A")["id"].get<std::string>();
    group = f.home / u8_path("项目 一") / "G1";
    write_file(group / u8_path("分镜词.txt"), "【分镜段落1/1】海边🎬日落\n");
    write_file(group / u8_path("参考图.png"), "png-bytes");
    // The job is started on the project folder that holds G1, not on G1 itself.
    testing::AppSeam::automation(app()).jobs().start(start_request(Json{{"project_dir", path_text(group.parent_path())}}));
    f.loop.advance(100);
    // records()[0] is read only after the loop has run, so the started job is there.
    job = testing::AppSeam::jobs(app()).records()[0];
  }

  std::string query(const std::string& route, const std::string& extra = {}) {
    // extra is appended as it is, so it must begin with "&".
    return route + "?key=" + key() + "&job_id=" + job["id"].get<std::string>() + "&account_id=" + account + extra;
  }

  std::string account;
  fs::path group;
  Json job;
};

TEST_F(WindowsClipboardRoutes, PromptAndAttachmentReadBackByteForByte) {
  HttpResponse r = call("GET", query("/automation/clipboard/prompt"));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string prompt = job["prompt"];
  ASSERT_NE(prompt.find("🎬"), std::string::npos) << prompt;
  const auto text = clipboard_bytes(CF_UNICODETEXT);
  ASSERT_TRUE(text.has_value()) << "no Unicode text on the clipboard";
  EXPECT_EQ(*text, unicode_text_block(prompt));
  // Checked apart from unicode_text_block, so a helper that got the encoding wrong could not pass
  // alone.
  EXPECT_NE(text->find(std::string("\x3C\xD8\xAC\xDF", 4)), std::string::npos) << "🎬 is not a surrogate pair";
  EXPECT_EQ(text->substr(text->size() - 2), std::string(2, '\0'));

  r = call("GET", query("/automation/clipboard/asset", "&index=0"));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string file = json(r)["path"];
  const auto drop = clipboard_bytes(CF_HDROP);
  ASSERT_TRUE(drop.has_value()) << "no file drop list on the clipboard";
  EXPECT_EQ(*drop, dropfiles_block({file}));
  // Copying the attachment empties the clipboard first, so the prompt's text format must be gone.
  EXPECT_FALSE(clipboard_bytes(CF_UNICODETEXT).has_value()) << "the old text was not emptied away";
  const UINT effect = RegisterClipboardFormatW(L"Preferred DropEffect");
  ASSERT_NE(effect, 0u);
  // Preferred DropEffect holds one DWORD; 1 is DROPEFFECT_COPY, so a paste copies the file rather
  // than moving it.
  EXPECT_EQ(clipboard_bytes(effect), std::optional<std::string>(std::string("\x01\x00\x00\x00", 4)));
  const std::u16string wide = to_utf16(file);
  EXPECT_EQ(dropped_files(), std::vector<std::wstring>{std::wstring(wide.begin(), wide.end())});
  // equivalent compares the files on disk, so a different spelling of the same path still passes.
  EXPECT_TRUE(fs::equivalent(u8_path(file), group / u8_path("参考图.png")));
}

}  // namespace
}  // namespace tav
