// Windows command lines: every argument, however hostile, reaches the child as itself.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/process.h"

namespace tav {
namespace {

// How the child's C runtime (CommandLineToArgvW rules) splits a command line.
std::vector<std::string> split_windows_command_line(const std::string& line) {
  // A backslash counts as an escape only when it comes before a quote. Any other character is
  // copied as it is.
  std::vector<std::string> out;
  std::size_t i = 0;
  // The program name: up to the closing quote, or to white space; no escapes.
  std::string program;
  // A quoted program name ends at the next quote, with no escapes. If there is no closing quote,
  // it takes the rest of the line.
  if (i < line.size() && line[i] == '"') {
    const std::size_t end = line.find('"', 1);
    program = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    i = end == std::string::npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  out.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Counts the run of backslashes. If 2n of them come before a quote, n are kept and the quote
      // toggles quoting. If 2n+1 come first, n are kept and the quote is literal: a\\\"b gives
      // a\"b.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes is a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // Backslashes that are not followed by a quote are all kept.
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

// Checks one line carrying every argument, and then one line for each argument. Each line must
// split back into the exact argv.
TEST(WindowsCommandLine, HostileArgumentsStayWhole) {
  const std::vector<std::string> hostile = {
      "",
      "plain",
      "two words",
      "tab\there",
      "new\nline",
      "\"",
      "\"\"",
      "say \"hi\"",
      "ends with backslash\\",
      "ends with two\\\\",
      "C:\\Program Files\\x\\",
      "\\\\server\\share\\",
      "a\\\\\"b",
      "x\" --load-extension=C:\\evil \"",
      "\" --evil",
      "--user-data-dir=C:\\Users\\张 三\\profiles\\acc_1",
      "https://example.test/a b?x=\"1\"&y=^%PATH%|<>",
      "账号 一\\\"",
  };
  const std::string program = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), hostile.begin(), hostile.end());
  const std::string line = windows_command_line(argv);
  EXPECT_EQ(split_windows_command_line(line), argv) << line;
  for (const auto& arg : hostile) {
    EXPECT_EQ(split_windows_command_line(windows_command_line({program, arg})),
              (std::vector<std::string>{program, arg}))
        << arg;
  }
}

TEST(WindowsCommandLine, ProgramNameIsQuotedWithoutEscapes) {
  // Only a name or argument that needs quoting gets quotes. The trailing backslash of "C:\dir\"
  // stays unescaped in the program name.
  EXPECT_EQ(windows_command_line({"C:\\a b\\chrome.exe", "x"}), "\"C:\\a b\\chrome.exe\" x");
  EXPECT_EQ(windows_command_line({"C:\\dir\\", "x y"}), "\"C:\\dir\\\" \"x y\"");
  EXPECT_EQ(split_windows_command_line(windows_command_line({"C:\\dir\\", "x y"})),
            (std::vector<std::string>{"C:\\dir\\", "x y"}));
  // A quote cannot appear in an unescaped program name, so the call throws instead of splitting
  // the name.
  EXPECT_THROW(windows_command_line({"C:\\a\" --evil \"b.exe"}), std::invalid_argument);
}

}  // namespace
}  // namespace tav
