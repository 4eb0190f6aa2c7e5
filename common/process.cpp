#include "common/process.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tav {

std::unique_ptr<ProcessPipe> ProcessSpawner::spawn_with_pipe(const SpawnRequest& request) {
  throw std::system_error(ENOSYS, std::generic_category(), request.argv.empty() ? "pipe" : request.argv[0]);
}

std::string windows_quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      // The program name is read up to the next quote with no backslash escapes, so it is only
      // ever wrapped in quotes; a quote inside could end it early and smuggle in arguments.
      if (argv[0].find('"') != std::string::npos) {
        throw std::invalid_argument("program path contains a quote character");
      }
      line += '"' + argv[0] + '"';
      continue;
    }
    line += ' ';
    line += windows_quote_argument(argv[i]);
  }
  return line;
}

}  // namespace tav
