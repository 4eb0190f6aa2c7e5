// Runs the real TavrineUpdater on temporary installation folders with packages built here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "common/local_time.h"
#include "common/paths.h"
#include "common/process.h"
#include "tests/support/child_process.h"
#include "tests/support/process_env.h"
#include "tests/support/stand_in_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#ifndef TAVRINE_BIN_DIR
#error "TAVRINE_BIN_DIR must name the built programs"
#endif

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDesk = program_file_name("TavrineDesk");
const std::string kUpdater = program_file_name("TavrineUpdater");

// The desk in the packages: the stand-in, which writes its working folder beside itself, so a
// test can see where and whether it ran.
const std::string& launch_program() {
  // Read once on first use and cached for every later test in the process.
  static const std::string bytes = read_file(stand_in_program());
  return bytes;
}

// Maps each path relative to `root`, with forward slashes, to the file's bytes or "<dir>".
// Anything under the updater's work folder is skipped, so comparisons see only installed content.
// A missing root gives an empty map.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = entry.path().lexically_relative(root).generic_string();
    // `rfind(prefix, 0) == 0` is a prefix test: it only matches at position 0.
    if (rel.rfind(".tavrine-update", 0) == 0) continue;
    files[rel] = entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
  }
  return files;
}

// Each test starts from an installation holding an old desk, a data file, a file no package
// touches and an old updater.
struct UpdaterRun : ::testing::Test {
  TempDir root;
  fs::path install = root / "apps" / "Tavrine";
  fs::path local = root / "local";
  fs::path package = root / "package.zip";
  fs::path launch = root / "not-there";  // a launch program that does not exist starts nothing

  void SetUp() override {
    fs::create_directories(install);
    write_file(install / kDesk, "old desk");
    write_file(install / "data.txt", "old data");
    write_file(install / "keep.txt", "untouched");
    write_file(install / kUpdater, "old updater");
  }

  // With no extra arguments it builds the standard command line: the package, the install folder,
  // an already-ended pid so the updater need not wait, and `launch`. Otherwise `extra` replaces
  // all arguments. LOCALAPPDATA is redirected into the temp root so error files and logs land
  // there.
  ChildResult run(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {path_text(fs::path(TAVRINE_BIN_DIR) / kUpdater)};
    if (extra.empty()) {
      argv.insert(argv.end(), {"--package", path_text(package), "--target", path_text(install), "--pid",
                               std::to_string(ended_process_id()), "--launch", path_text(launch)});
    } else {
      argv.insert(argv.end(), extra.begin(), extra.end());
    }
    ChildOptions options;
    options.argv = argv;
    options.env["LOCALAPPDATA"] = path_text(local);
    return run_child(options, "");
  }

  std::string error_file() const { return read_file(local / "OrlentaMultiLauncher" / "update-error.txt"); }
  fs::path staging() const { return install / ".tavrine-update" / "staging"; }

  // Collects the "rollback-" folders in the updater's work folder. The work folder must exist, or
  // the directory iterator throws.
  std::vector<fs::path> rollback_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(install / ".tavrine-update")) {
      if (e.path().filename().string().rfind("rollback-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  // The launched program is detached: wait for the file it writes.
  std::string wait_for_launch() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_file(stand_in_marker(install / kDesk));
      if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
};

TEST_F(UpdaterRun, InstallsBacksUpSkipsItselfAndLaunchesInTheTarget) {
  // Ten days in the past, so a backup that did not keep the file time would show a different one.
  fs::last_write_time(install / "data.txt", fs::file_time_type::clock::now() - std::chrono::hours(240));
  // As stored: some systems keep file times in whole seconds only.
  const auto old_time = fs::last_write_time(install / "data.txt");
  write_zip(package, {zip_file(kDesk, launch_program(), 0755), zip_file("data.txt", "new data"),
                      zip_file("sub/deeper/new.txt", "new file"), zip_file(kUpdater, "replaced updater"),
                      zip_link("sub/inside-link", "deeper/new.txt")});
  launch = install / kDesk;

  const ChildResult result = run();

  ASSERT_EQ(result.exit_code, 0) << result.err << error_file();
  EXPECT_EQ(wait_for_launch(), "0|" + path_text(install));
  auto files = tree(install);
  files.erase(stand_in_marker(install / kDesk).filename().string());
  // Package files are installed and the untouched file survives. The updater keeps its old copy
  // rather than the packaged one, and the package's link appears nowhere.
  EXPECT_EQ(files, (std::map<std::string, std::string>{{kDesk, launch_program()},
                                                       {"data.txt", "new data"},
                                                       {"keep.txt", "untouched"},
                                                       {kUpdater, "old updater"},
                                                       {"sub", "<dir>"},
                                                       {"sub/deeper", "<dir>"},
                                                       {"sub/deeper/new.txt", "new file"}}));
  EXPECT_FALSE(fs::exists(staging()));
  const auto backups = rollback_folders();
  ASSERT_EQ(backups.size(), 1u);
  // The backup holds only the files the update overwrote, not the new ones.
  EXPECT_EQ(tree(backups[0]), (std::map<std::string, std::string>{{kDesk, "old desk"}, {"data.txt", "old data"}}));
  EXPECT_EQ(fs::last_write_time(backups[0] / "data.txt"), old_time);
  EXPECT_FALSE(fs::exists(local / "OrlentaMultiLauncher" / "update-error.txt"));
}

// Two packages wrapped in a single top folder: one with an explicit folder entry, and one without
// it but with metadata members under __MACOSX. Both install only the wrapped content, with the
// wrapper stripped.
TEST_F(UpdaterRun, WrappedLayoutsInstallTheFolderContent) {
  const std::vector<std::vector<ZipMember>> packages = {
      {zip_dir("Tavrine-1.6/"), zip_file("Tavrine-1.6/" + kDesk, "new desk"), zip_file("Tavrine-1.6/lib/a.txt", "a")},
      {zip_file("Tavrine-1.6/" + kDesk, "new desk"), zip_file("Tavrine-1.6/lib/a.txt", "a"),
       zip_file("__MACOSX/Tavrine-1.6/._" + kDesk, "resource fork"), zip_file("__MACOSX/._lib", "x")},
  };
  for (std::size_t i = 0; i < packages.size(); ++i) {
    SCOPED_TRACE(i);
    // Resets the desk and removes lib before each pass, so the second package is checked against a
    // fresh state.
    write_file(install / kDesk, "old desk");
    fs::remove_all(install / "lib");
    write_zip(package, packages[i]);
    const ChildResult result = run();
    ASSERT_EQ(result.exit_code, 0) << error_file();
    EXPECT_EQ(tree(install), (std::map<std::string, std::string>{{kDesk, "new desk"},
                                                                 {"data.txt", "old data"},
                                                                 {"keep.txt", "untouched"},
                                                                 {kUpdater, "old updater"},
                                                                 {"lib", "<dir>"},
                                                                 {"lib/a.txt", "a"}}));
  }
}

// Each hostile member is paired with a harmless desk file. The run must exit 1 with the
// unsafe-path message and change nothing: the installation is unchanged, staging is empty and no
// file appears outside.
TEST_F(UpdaterRun, HostileMemberNamesAreRefusedBeforeAnythingIsWritten) {
  // An absolute member name pointing into the temp root, beside the installation.
  const std::string outside = path_text(root / "outside.txt");
  const std::vector<ZipMember> hostile = {
      zip_file("../escape.txt", "x"),
      zip_file("../../../../escape.txt", "x"),
      zip_file("sub/../../../escape.txt", "x"),
      zip_file(outside, "absolute"),
      zip_file("..\\..\\..\\escape.txt", "backslashes"),
      zip_file("\\\\server\\share\\escape.txt", "unc"),
      zip_file("C:/escape.txt", "drive"),
      zip_file("c:escape.txt", "drive relative"),
      zip_link("link-out", "../../../../../etc"),
      zip_link("sub/abs-link", "/etc/passwd"),
  };
  const auto before = tree(install);
  for (const auto& member : hostile) {
    SCOPED_TRACE(member.name + " -> " + member.content);
    // A harmless member first: it must not be written either.
    write_zip(package, {zip_file(kDesk, "new desk"), member});
    const ChildResult result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(error_file(), "更新包包含不安全路径");
    EXPECT_EQ(tree(install), before);
    EXPECT_TRUE(fs::is_empty(staging()));
    EXPECT_FALSE(fs::exists(root / "outside.txt"));
    EXPECT_FALSE(fs::exists(root / "escape.txt"));
    EXPECT_FALSE(fs::exists(install / ".tavrine-update" / "escape.txt"));
  }
}

// Each case prepares the package, runs with its own or the standard arguments, and must exit 1
// with the installation unchanged.
TEST_F(UpdaterRun, RefusedPackagesAndTargetsLeaveTheInstallationAlone) {
  struct Case {
    std::string label;
    std::function<void()> prepare;
    std::vector<std::string> args;  // empty: the standard command line
    std::string message;            // empty: any non-empty message
  };
  const std::vector<Case> cases = {
      {"no main program",
       [&] {
         write_zip(package, {zip_file("readme.txt", "x"), zip_file("Tavrine.exe", "x")});
       },
       {},
       "更新包中缺少主程序"},
      {"not a zip", [&] { write_file(package, "this is not an archive"); }, {}, ""},
      {"missing package", [&] { fs::remove(package); }, {}, "更新包不存在"},
      {"wrong extension",
       [&] { write_zip(root / "package.tar", {zip_file(kDesk, "new")}); },
       {"--package", path_text(root / "package.tar"), "--target", path_text(install), "--pid", "0", "--launch",
        path_text(install / kDesk)},
       "更新包不存在"},
      {"target under the root",
       [&] { write_zip(package, {zip_file(kDesk, "new")}); },
       {"--package", path_text(package), "--target", path_text(install.root_path() / "tavrine-shallow"), "--pid", "0",
        "--launch", "x"},
       "更新目标目录不安全"},
      {"target is the root",
       [&] { write_zip(package, {zip_file(kDesk, "new")}); },
       {"--package", path_text(package), "--target", path_text(install.root_path()), "--pid", "0", "--launch", "x"},
       "更新目标目录不安全"},
  };
  const auto before = tree(install);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.prepare();
    const ChildResult result = run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    if (c.message.empty()) {
      EXPECT_FALSE(error_file().empty());
    } else {
      EXPECT_EQ(error_file(), c.message);
    }
    EXPECT_EQ(tree(install), before);
  }
}

// The copy order is desk, new nested file, added file, then the blocked file fails. Roll-back must
// restore the desk with its old time, remove the added files and the two new folders, leave
// staging removed, and never launch the desk.
TEST_F(UpdaterRun, AFailedCopyRollsBackTheFilesAndFoldersBeforeIt) {
  fs::last_write_time(install / kDesk, fs::file_time_type::clock::now() - std::chrono::hours(100));
  const auto old_time = fs::last_write_time(install / kDesk);  // as stored
  // "blocker" is a file where the package needs a folder, so its fourth file cannot be written;
  // the third one needed two new folders, which go again with it.
  write_file(install / "blocker", "old blocker");
  write_zip(package, {zip_file(kDesk, launch_program(), 0755), zip_file("a-new/deep/file.txt", "in new folders"),
                      zip_file("added.txt", "new file"), zip_file("blocker/inner.txt", "cannot land"),
                      zip_file("later.txt", "never copied")});
  launch = install / kDesk;
  const auto before = tree(install);
  // A desk ran here: the updater's diagnostics go beside the desk's.
  const fs::path logs = local / "OrlentaMultiLauncher" / "data" / "logs";
  fs::create_directories(logs.parent_path());

  const ChildResult result = run();

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_FALSE(error_file().empty());
  EXPECT_EQ(tree(install), before);
  // The log file name carries today's local date in the Y-m-d form.
  const std::string log = read_file(logs / ("updater-" + format_local_time(std::time(nullptr), "%Y-%m-%d") + ".log"));
  for (const char* step :
       {"start: TavrineUpdater", "stage: 5 files extracted", "copy: a-new/deep/file.txt", "[error] [",
        "roll-back: 4 files to restore", "roll-back: removed the new file", "roll-back: restored", "update failed: "}) {
    EXPECT_NE(log.find(step), std::string::npos) << step << " in\n" << log;
  }
  EXPECT_EQ(fs::last_write_time(install / kDesk), old_time);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(stand_in_marker(install / kDesk)));
}

// A package with no main program fails after extraction, leaving its files in staging; the next
// run must clear them rather than install them.
TEST_F(UpdaterRun, NextRunClearsTheStagingLeftByAFailedOne) {
  // A run that fails before copying leaves its extracted files in the staging folder ...
  write_zip(package, {zip_file("stale.txt", "from the failed run")});
  ASSERT_EQ(run().exit_code, 1);
  ASSERT_TRUE(fs::exists(staging() / "stale.txt"));

  // ... which the next run removes instead of installing it.
  write_zip(package, {zip_file(kDesk, "new desk")});
  const ChildResult result = run();

  ASSERT_EQ(result.exit_code, 0) << error_file();
  EXPECT_EQ(read_file(install / kDesk), "new desk");
  EXPECT_FALSE(fs::exists(install / "stale.txt"));
  EXPECT_FALSE(fs::exists(staging()));
}

// The four lines lack the package, lack the pid, have a non-numeric pid, and have an extra
// argument. Each must print the usage to stderr, exit 2, and create nothing: no work folder and no
// error file.
TEST_F(UpdaterRun, IncompleteOrMalformedCommandLinesPrintUsageAndExit2) {
  write_zip(package, {zip_file(kDesk, "new desk")});
  const std::string pkg = path_text(package);
  const std::string dir = path_text(install);
  const std::vector<std::vector<std::string>> lines = {
      {"--target", dir, "--pid", "0", "--launch", "x"},
      {"--package", pkg, "--target", dir, "--launch", "x"},
      {"--package", pkg, "--target", dir, "--pid", "twelve", "--launch", "x"},
      {"--package", pkg, "--target", dir, "--pid", "0", "--launch", "x", "extra"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.size());
    const ChildResult result = run(line);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("Tavrine工作台安全更新器"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--package"), std::string::npos);
    EXPECT_EQ(read_file(install / kDesk), "old desk");
    EXPECT_FALSE(fs::exists(install / ".tavrine-update"));
    EXPECT_FALSE(fs::exists(local / "OrlentaMultiLauncher" / "update-error.txt"));
  }
}

}  // namespace
}  // namespace tav::testing
