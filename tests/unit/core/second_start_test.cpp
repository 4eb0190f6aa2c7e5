// A second start that cannot reach the running desk tells the user, and leaves the reason it got
// (an answer that is no JSON, a refused connection) in the diagnostics.
#include <gtest/gtest.h>

#include "desk/app/second_start.h"
#include "tests/support/fake_desk.h"
#include "tests/support/recording_diagnostics.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

TEST(SecondStart, WhatTheRunningDeskAnsweredReachesTheDiagnostics) {
  TempDir home;
  FakeDesk holder;
  write_file(home.path() / "codex_control_token.txt", holder.token() + "\n");
  auto lock = InstanceLock::try_take(home.path());
  ASSERT_TRUE(lock);
  const DeskAlreadyRunning taken(home.path(), false, read_lock_holder(home.path()));

  // A holder that answers something else than the desk's envelope.
  holder.set_reply("/api/ui/open", 502, "<html>Bad Gateway</html>");
  lock->announce(holder.port());
  RecordingDiagnostics answered;
  const std::string refused = ask_running_desk_to_show(home.path(), taken, answered, std::chrono::milliseconds(0));
  EXPECT_NE(refused.find("HTTP 502"), std::string::npos) << refused;
  EXPECT_TRUE(answered.has("second start: the running desk's answer (HTTP 502)", "parse error")) << "its parser's text";

  // A holder whose port no longer answers.
  const int gone = unused_port();
  lock->announce(gone);
  RecordingDiagnostics unreachable;
  const std::string failed = ask_running_desk_to_show(home.path(), taken, unreachable, std::chrono::milliseconds(0));
  EXPECT_NE(failed.find("没有响应显示窗口的请求"), std::string::npos) << failed;
  EXPECT_TRUE(unreachable.has("second start: asking the desk on port " + std::to_string(gone), "127.0.0.1"));
}

}  // namespace
}  // namespace tav::testing
