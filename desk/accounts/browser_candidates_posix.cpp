/*
 * Gives the POSIX build its fixed list of browser paths; the environment lookup goes unused.
 */
#include "desk/accounts/browser_launcher.h"

namespace tav {

BrowserCandidates native_browser_candidates(const EnvLookup& /*env*/) { return posix_browser_candidates(); }

}  // namespace tav
