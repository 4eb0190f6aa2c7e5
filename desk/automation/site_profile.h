#pragma once
// The site profile: the selectors and time limits by which the extension finds its way on the
// generation site. The shipped default lies beside the extension; an override of the same form
// in the settings folder replaces its members one by one, so a user can follow a changed page the
// same day. A bad override is refused whole and the defaults stay in force.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json_store.h"

namespace tav {

inline constexpr const char* SITE_PROFILE_FILE_NAME = "site_profile.json";
// The override as it was before the desk last wrote it, beside it.
inline constexpr const char* SITE_PROFILE_BACKUP_NAME = "site_profile.json.bak";
inline constexpr std::size_t SITE_PROFILE_MAX_BYTES = std::size_t{256} * 1024;
inline constexpr std::size_t SITE_SELECTOR_MAX_CHARS = 2000;

struct SiteProfileProblem {
  std::string member;  // "selectors.editor", "limits.readyMs", "" for the file as a whole
  std::string reason;
};

// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct SiteProfileMerge {
  Json profile;                               // the defaults with the override's members in place
  std::optional<SiteProfileProblem> problem;  // set: the override was refused, `profile` is the defaults
};

// The limits the desk accepts, in milliseconds; a known limit not listed here takes the widest.
struct LimitBounds {
  double low;
  double high;
};
LimitBounds site_limit_bounds(const std::string& name);

// `override_value` over `defaults`: known names only, selectors as non-empty text, limits as
// numbers within their bounds. The first problem refuses the whole override.
SiteProfileMerge merge_site_profile(const Json& defaults, const Json& override_value);

// "site_profile.json 中 limits.readyMs：{reason}" and the like, for the status line and the log.
std::string site_profile_problem_text(const SiteProfileProblem& problem);

// What the scheduler page says of the override: in force and which names it changes, refused and
// why, or none.
struct SiteProfileSummary {
  std::string text;
  bool in_force = false;
  bool refused = false;
};
SiteProfileSummary site_profile_summary(const Json& view);

// The part of SITE.md that tells the user how to follow a changed page (from its heading "When the
// site changes its page" on); the whole text when that heading is not found.
std::string site_fix_instructions(const std::string& markdown);
inline constexpr const char* SITE_INSTRUCTIONS_FILE_NAME = "SITE.md";

// What a save or a reset of one selector did.
struct SelectorChange {
  std::string name;
  std::string selector;  // the selector in force now
  bool changed = false;  // false: the override already said so; nothing was written
};

class SiteProfile {
 public:
  // Called with a user-facing line when the override is refused, and when a refused one is fixed.
  using Report = std::function<void(const std::string& text, bool error)>;

  SiteProfile(std::filesystem::path defaults_file, std::filesystem::path override_file)
      : defaults_file_(std::move(defaults_file)), override_file_(std::move(override_file)) {}
  void set_report(Report report) { report_ = std::move(report); }

  // Reads both files again when either changed since the last look; cheap when nothing did.
  void refresh();
  // The merged profile as of the last refresh.
  const Json& merged() const { return merged_; }
  // {"profile", "override": "none" | "in_force" | "refused", "problem", "changed": [names]}: what
  // the route serves; "changed" lists the override's members ("selectors.editor", "limits.readyMs").
  Json view() const;

  // Puts `selector` for the element `name` into the override file, keeping its other members.
  // The new file must pass the checks of any override; the previous file is kept as
  // SITE_PROFILE_BACKUP_NAME and the new one replaces it in one step. Throws UserError for a
  // refusal (nothing is written) and OperationError when the settings folder cannot take it.
  SelectorChange save_selector(const std::string& name, const std::string& selector);
  // Takes `name` out of the override, so the shipped selector applies again; a file left without
  // members is removed (its backup stays).
  SelectorChange reset_selector(const std::string& name);
  const std::optional<SiteProfileProblem>& problem() const { return problem_; }
  const std::filesystem::path& override_file() const { return override_file_; }
  // SITE.md, shipped beside the default profile.
  std::filesystem::path instructions_file() const { return defaults_file_.parent_path() / SITE_INSTRUCTIONS_FILE_NAME; }

 private:
  // The override file's members as they stand; refuses a file that is not in force.
  Json current_override();
  // Writes `next` (removes the file when it is null) after keeping the present file as the backup.
  void replace_override(const Json& next);

  std::filesystem::path defaults_file_;
  std::filesystem::path override_file_;
  Report report_;
  bool loaded_ = false;
  std::optional<std::string> defaults_text_;
  std::optional<std::string> override_text_;
  Json merged_ = Json::object();
  Json defaults_ = Json::object();
  Json override_ = Json::object();  // the override's members while it is in force
  bool override_in_force_ = false;
  std::optional<SiteProfileProblem> problem_;
};

}  // namespace tav
