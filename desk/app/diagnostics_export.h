#pragma once
// "导出诊断包": the list of what goes into the package, made from the records on the UI thread,
// and the package written on a thread of its own. The user sees the list before anything is
// written and is told the result (a message box through the listener).
#include <filesystem>
#include <memory>
#include <string>

#include "desk/core/context.h"
#include "desk/core/diagnostic_bundle.h"

namespace tav {

class AccountRegistry;
class ExtensionLinks;
class JobStore;
class ProjectStore;
class SiteProfile;
class VideoLibrary;

inline constexpr const char* EXPORT_DIAGNOSTICS_TITLE = "导出诊断包";
inline constexpr int DIAGNOSTICS_EXPORT_DAYS = 3;

class DiagnosticsExport {
 public:
  DiagnosticsExport(Context& ctx, const AccountRegistry& accounts, const ExtensionLinks& links,
                    const ProjectStore& projects, const JobStore& jobs, const VideoLibrary& videos,
                    const SiteProfile& site_profile)
      : ctx_(ctx),
        accounts_(accounts),
        links_(links),
        projects_(projects),
        jobs_(jobs),
        videos_(videos),
        site_profile_(site_profile) {}
  DiagnosticsExport(const DiagnosticsExport&) = delete;
  DiagnosticsExport& operator=(const DiagnosticsExport&) = delete;

  // UI thread. The history and diagnostics logs of the last DIAGNOSTICS_EXPORT_DAYS days, the
  // crash reports, the settings files and scheduler_settings.json (token and key blanked), the site
  // profile in force, the last page check of each account, and summary.json (versions, counts).
  // No prompt texts, no cookies, no profile folders. `qt_version` comes from the window side.
  DiagnosticBundle plan(const std::string& qt_version) const;

  // UI thread. Writes `bundle` into `folder` in the background; the result reaches the status
  // line and a message box. False (and nothing starts) while an export runs.
  bool start(DiagnosticBundle bundle, const std::filesystem::path& folder);
  bool running() const { return running_; }

 private:
  void finished(const std::filesystem::path& target, const std::string& failure);

  Context& ctx_;
  const AccountRegistry& accounts_;
  const ExtensionLinks& links_;
  const ProjectStore& projects_;
  const JobStore& jobs_;
  const VideoLibrary& videos_;
  const SiteProfile& site_profile_;
  bool running_ = false;
  // Expires with this object: a result posted after that finds nobody.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The summary member of the package: versions and the counts of accounts, projects, jobs and
// videos by status.
Json diagnostics_summary(const Json& accounts_view, const Json& projects, const Json& jobs, const Json& videos);

}  // namespace tav
