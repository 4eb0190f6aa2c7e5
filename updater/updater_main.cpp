/*
 * Parses four required options, waits up to 120 seconds for the given process to end, then
 * installs with diagnostics logged and the updater's own file name protected. Any failure after
 * parsing is logged, its message is written to update-error.txt in the settings folder, and the
 * exit status is 1.
 */
#include "updater/updater_main.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>

#include "common/diagnostics_log.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/version.h"
#include "updater/installer.h"
#include "updater/platform.h"

namespace tav::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kProcessWait{120};

// Errors here are only logged, never thrown, so the caller still returns 1.
void write_error_file(const std::string& message, Diagnostics& log) {
  try {
    const fs::path folder = settings_home();
    fs::create_directories(folder);
    std::ofstream out(folder / "update-error.txt", std::ios::binary | std::ios::trunc);
    out << message;
  } catch (const std::exception& e) {
    // The exit status still says the run failed.
    log.caught("writing update-error.txt", e, DiagnosticLevel::error);
  }
}

}  // namespace

int run_updater(const std::vector<std::string>& arguments) {
  CLI::App app{"Tavrine工作台安全更新器", "TavrineUpdater"};
  std::string package;
  std::string target;
  std::string launch;
  long pid = 0;
  app.add_option("--package", package, "更新包（ZIP）路径")->required();
  app.add_option("--target", target, "要更新的安装目录")->required();
  app.add_option("--pid", pid, "等待退出的主程序进程号")->required();
  app.add_option("--launch", launch, "安装完成后启动的程序")->required();

  // CLI11 takes a vector in reverse order, the last argument first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << "\n\n" << app.help();
    return 2;
  }

  DiagnosticsLog log(UPDATER_DIAGNOSTICS_NAME);
  // Diagnostics go to a file only when the logs folder already exists.
  if (const auto folder = existing_logs_folder(settings_home())) log.set_folder(*folder);
  log.info("start", std::string("TavrineUpdater ") + VERSION + ", waiting for process " + std::to_string(pid));
  try {
    wait_for_process(pid, kProcessWait);
    log.info("wait", "process " + std::to_string(pid) + " has ended");
    InstallOptions options;
    // Passing the updater's own file name keeps a packaged copy of it from being written over the
    // running program.
    options.self_name = executable_path().filename();
    SystemProcessSpawner spawner;
    options.spawner = &spawner;
    options.diagnostics = &log;
    install(u8_path(package), u8_path(target), u8_path(launch), options);
  } catch (const std::exception& e) {
    log.caught("update failed", e, DiagnosticLevel::error);
    write_error_file(e.what(), log);
    return 1;
  }
  log.info("done", "update installed");
  return 0;
}

}  // namespace tav::updater
