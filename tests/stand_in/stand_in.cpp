// A program tests start in place of the desk (by the updater, by the bridge's autostart): it
// leaves "<number of arguments>|<working folder>" in launched.txt beside itself and exits. A
// real program rather than a script, so the same tests run on Windows.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 1 || argv[0] == nullptr) return 2;
  std::error_code ec;
  const fs::path self = fs::absolute(fs::path(argv[0]), ec);
  if (ec) return 2;
  const fs::path marker = self.parent_path() / "launched.txt";
  const fs::path partial = self.parent_path() / "launched.txt.partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    // u8string: the folder's own characters as UTF-8 whatever the system's code page.
    const auto folder = fs::current_path(ec).u8string();
    if (ec) return 2;
    out << (argc - 1) << '|' << std::string(folder.begin(), folder.end()) << '\n';
    if (!out.flush()) return 2;
  }
  // Renamed into place, so a test that sees the file sees all of it.
  fs::rename(partial, marker, ec);
  return ec ? 2 : 0;
}
