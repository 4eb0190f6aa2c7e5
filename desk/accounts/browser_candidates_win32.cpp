/*
 * Gives the Windows build browser paths built from its program-folder environment variables.
 */
#include "desk/accounts/browser_launcher.h"

namespace tav {

BrowserCandidates native_browser_candidates(const EnvLookup& env) { return windows_browser_candidates(env); }

}  // namespace tav
