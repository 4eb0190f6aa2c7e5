// Crashes on purpose with the crash handler installed: `tavrine_crash_probe FOLDER KIND` writes its
// report into FOLDER and ends as the crash ends it (KIND: segv, abort, exception). No Qt, so the
// Windows half runs under wine as it is.
#include <string>

#include "common/crash_report.h"
#include "common/paths.h"
#include "common/version.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tav::install_crash_handler("tavrine_crash_probe", tav::VERSION);
  tav::set_crash_folder(tav::u8_path(argv[1]));
  tav::crash_for_test(argv[2]);
}
