/*
 * Checks that powershell_quote wraps text in single quotes and doubles each quote inside it, so
 * paths and injected text reach the shortcut script as literals. It also checks the lines
 * shortcut_script builds from a link path and a target path. Last, it checks that a folder holding
 * CMakeCache.txt above the executable marks a build tree.
 */
#include <gtest/gtest.h>

#include "common/paths.h"
#include "desk/ui/start_menu_shortcut.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

TEST(StartMenuShortcut, PathsReachTheScriptAsLiterals) {
  EXPECT_EQ(powershell_quote(""), "''");
  // A quote is doubled: It's becomes It''s, and the whole value is wrapped once more.
  EXPECT_EQ(powershell_quote("C:\\It's here\\a.exe"), "'C:\\It''s here\\a.exe'");
  EXPECT_EQ(powershell_quote("'; Remove-Item x; '"), "'''; Remove-Item x; '''");
  EXPECT_EQ(powershell_quote("$(evil) `n"), "'$(evil) `n'") << "nothing expands inside single quotes";

  const std::string script = shortcut_script(u8_path("/m/Tavrine工作台.lnk"), u8_path("/o'k/TavrineDesk.exe"));
  EXPECT_NE(script.find("CreateShortcut('/m/Tavrine工作台.lnk')"), std::string::npos) << script;
  EXPECT_NE(script.find("$s.TargetPath='/o''k/TavrineDesk.exe'"), std::string::npos) << script;
  // The working folder is the target's parent, quoted the same way as the target.
  EXPECT_NE(script.find("$s.WorkingDirectory='/o''k'"), std::string::npos) << script;
  EXPECT_NE(script.find("$s.IconLocation='/o''k/TavrineDesk.exe,0'"), std::string::npos) << script;
  EXPECT_NE(script.find("$s.Description='Tavrine工作台 - 豆包多账号任务调度';$s.Save()"), std::string::npos);
}

TEST(StartMenuShortcut, BuildTreesWriteNoEntry) {
  testing::TempDir home;
  testing::write_file(home.path() / "build" / "CMakeCache.txt", "");
  // The cache file is found one level up (bin/) as well as beside the executable.
  EXPECT_TRUE(running_from_build_tree(home.path() / "build" / "bin" / "TavrineDesk"));
  EXPECT_TRUE(running_from_build_tree(home.path() / "build" / "TavrineDesk"));
  EXPECT_FALSE(running_from_build_tree(home.path() / "installed" / "TavrineDesk.exe"));
  // Called with no diagnostics sink; the test only needs it to return without failing.
  ensure_start_menu_shortcut(no_diagnostics());  // elsewhere than Windows: nothing, and no failure
}

}  // namespace
}  // namespace tav
