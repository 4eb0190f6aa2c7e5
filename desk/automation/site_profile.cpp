/*
 * Loads the shipped default site profile and the user's override from disk, and merges the
 * override over the defaults one member at a time after checking it. SiteProfile::refresh reads
 * both files on every call but parses them again only when their bytes differ from the cached
 * texts. merge_site_profile checks the override and refuses all of it at the first problem.
 * save_selector and reset_selector go through current_override, which refreshes and refuses while
 * the file is invalid. They then call replace_override to keep a backup and write, and refresh to
 * reload. The summary and problem-text helpers turn view() output into lines for the user.
 */
#include "desk/automation/site_profile.h"

#include <fstream>
#include <iterator>
#include <map>

#include "common/durable_file.h"
#include "common/error_text.h"
#include "common/json_limits.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/user_error.h"

namespace tav {
namespace {

// A wait shorter than a second cannot see a page settle; one past the desk's own deadlines
// would let a stuck job run on unseen. generatingMs must end before the desk's 300 s.
const std::map<std::string, LimitBounds, std::less<>>& bounds_table() {
  // Function-local static, built once on first use. Any name not listed here gets 0 to 600000 in
  // site_limit_bounds.
  static const std::map<std::string, LimitBounds, std::less<>> table = {
      {"readyMs", {1000, 300000}},     {"promptMs", {500, 60000}},   {"uploadMs", {1000, 600000}},
      {"uploadMsPerMiB", {0, 120000}}, {"buttonMs", {1000, 120000}}, {"generatingMs", {10000, 290000}},
      {"resultSettleMs", {50, 5000}},
  };
  return table;
}

std::string number_text(double value) {
  // Whole values print without a fraction: 300000.0 prints as "300000", and 1.5 stays "1.5".
  const Json number = static_cast<long long>(value) == value ? Json(static_cast<long long>(value)) : Json(value);
  return number.dump();
}

// The file's bytes, or nothing when it does not exist; more than the cap reads as the cap + 1.
std::optional<std::string> read_capped(const std::filesystem::path& path) {
  std::error_code ec;
  // A directory or a path whose check fails also reads as absent; the error code is swallowed.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads one byte past the cap, so a file of exactly the cap keeps its size and any larger file
  // reads as cap + 1, which refresh refuses.
  std::string text(SITE_PROFILE_MAX_BYTES + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Each name must be a key of the defaults' selectors, a string that is not blank after trimming,
// and at most SITE_SELECTOR_MAX_CHARS code points. Only the first failure found is returned.
std::optional<SiteProfileProblem> check_selectors(const Json& defaults, const Json& given) {
  if (!given.is_object()) return SiteProfileProblem{"selectors", "必须是对象（名称对应选择器）"};
  for (const auto& [name, value] : given.items()) {
    const std::string where = "selectors." + name;
    if (!defaults.contains(name)) return SiteProfileProblem{where, "不认识的名称"};
    if (!value.is_string() || trim(value.get<std::string>()).empty()) {
      return SiteProfileProblem{where, "必须是非空的文字"};
    }
    if (code_point_length(value.get<std::string>()) > SITE_SELECTOR_MAX_CHARS) {
      return SiteProfileProblem{where, "超过 " + std::to_string(SITE_SELECTOR_MAX_CHARS) + " 字"};
    }
  }
  return std::nullopt;
}

// Each name must be a key of the defaults' limits and a number within its bounds. For example,
// readyMs of 500 is refused with the range 1000 to 300000 and the value 500.
std::optional<SiteProfileProblem> check_limits(const Json& defaults, const Json& given) {
  if (!given.is_object()) return SiteProfileProblem{"limits", "必须是对象（名称对应毫秒数）"};
  for (const auto& [name, value] : given.items()) {
    const std::string where = "limits." + name;
    if (!defaults.contains(name)) return SiteProfileProblem{where, "不认识的名称"};
    if (!value.is_number()) return SiteProfileProblem{where, "必须是数字（毫秒）"};
    const double ms = value.get<double>();
    const LimitBounds bounds = site_limit_bounds(name);
    if (!(ms >= bounds.low && ms <= bounds.high)) {
      return SiteProfileProblem{where, "必须在 " + number_text(bounds.low) + " 到 " + number_text(bounds.high) +
                                           " 毫秒之间，现为 " + number_text(ms)};
    }
  }
  return std::nullopt;
}

}  // namespace

LimitBounds site_limit_bounds(const std::string& name) {
  const auto it = bounds_table().find(name);
  return it == bounds_table().end() ? LimitBounds{0, 600000} : it->second;
}

// Starts from the defaults' selectors and limits, or from empty objects when the defaults are not
// usable. So a null or refused override still gives the full defaults profile. The whole override
// is checked before any member is copied, so a refusal never leaves a partial merge.
SiteProfileMerge merge_site_profile(const Json& defaults, const Json& override_value) {
  SiteProfileMerge out;
  out.profile = Json::object();
  const Json no_members = Json::object();
  const Json& default_selectors =
      defaults.is_object() && defaults.contains("selectors") && defaults["selectors"].is_object()
          ? defaults["selectors"]
          : no_members;
  const Json& default_limits = defaults.is_object() && defaults.contains("limits") && defaults["limits"].is_object()
                                   ? defaults["limits"]
                                   : no_members;
  out.profile["selectors"] = default_selectors;
  out.profile["limits"] = default_limits;
  if (override_value.is_null()) return out;

  // Returns out with its defaults-only profile and the problem attached.
  auto refuse = [&out](SiteProfileProblem problem) {
    out.problem = std::move(problem);
    return out;
  };
  if (!override_value.is_object()) return refuse({"", "必须是 JSON 对象"});
  for (const auto& [key, value] : override_value.items()) {
    if (key == "selectors") {
      if (auto problem = check_selectors(default_selectors, value)) return refuse(*problem);
    } else if (key == "limits") {
      if (auto problem = check_limits(default_limits, value)) return refuse(*problem);
    } else {
      // Any top-level key other than selectors and limits refuses the file.
      return refuse({key, "不认识的项（只认 selectors 和 limits）"});
    }
  }
  for (const char* part : {"selectors", "limits"}) {
    if (!override_value.contains(part)) continue;
    // Override members replace the defaults one by one; default members the override does not name
    // stay as they are.
    for (const auto& [name, value] : override_value[part].items()) out.profile[part][name] = value;
  }
  return out;
}

// Names starting with "limits." go to the limits list and all others to the selectors list, each
// without its prefix. For example, changed ["selectors.editor", "limits.readyMs"] gives
// "…覆盖文件生效，改动选择器 editor；时限 readyMs".
SiteProfileSummary site_profile_summary(const Json& view) {
  const std::string state = text_or_empty(member(view, "override"));
  if (state == "refused") {
    return {"站点配置：覆盖文件无效，仍使用默认配置。" + text_or_empty(member(view, "problem")), false, true};
  }
  if (state != "in_force") return {"站点配置：使用扩展自带的默认配置", false, false};
  std::string selectors;
  std::string limits;
  for (const auto& name : member(view, "changed")) {
    const std::string text = text_or_empty(name);
    const std::size_t dot = text.find('.');
    std::string& list = text.rfind("limits.", 0) == 0 ? limits : selectors;
    if (!list.empty()) list += "、";
    list += dot == std::string::npos ? text : text.substr(dot + 1);
  }
  std::string text = "站点配置：覆盖文件生效";
  if (!selectors.empty()) text += "，改动选择器 " + selectors;
  if (!limits.empty()) text += (selectors.empty() ? "，改动时限 " : "；时限 ") + limits;
  return {text, true, false};
}

std::string site_fix_instructions(const std::string& markdown) {
  // The search includes the newline, so a heading on the very first line is not found and the
  // whole text is returned.
  std::size_t at = markdown.find("\n## When the site changes its page");
  return at == std::string::npos ? markdown : markdown.substr(at + 1);
}

std::string site_profile_problem_text(const SiteProfileProblem& problem) {
  return "站点配置 " + std::string(SITE_PROFILE_FILE_NAME) + " 无效（" +
         (problem.member.empty() ? std::string() : problem.member + "：") + problem.reason + "），仍使用默认配置";
}

void SiteProfile::refresh() {
  std::optional<std::string> defaults_text = read_capped(defaults_file_);
  std::optional<std::string> override_text = read_capped(override_file_);
  // Compares raw bytes, so a file rewritten with the same content does not parse again or report.
  // Two absent files compare equal.
  if (loaded_ && defaults_text == defaults_text_ && override_text == override_text_) return;
  const bool first = !loaded_;
  loaded_ = true;
  defaults_text_ = std::move(defaults_text);
  override_text_ = std::move(override_text);

  // Defaults that fail to parse are passed to the merge as null. That gives empty selectors and
  // limits, so every override name reads as unknown.
  const Json defaults = defaults_text_ ? parse_json_or_discarded(*defaults_text_) : Json(nullptr);
  Json given = nullptr;
  std::optional<SiteProfileProblem> read_problem;
  if (override_text_) {
    // Only the cap + 1 read from read_capped can be longer than the cap.
    if (override_text_->size() > SITE_PROFILE_MAX_BYTES) {
      read_problem = SiteProfileProblem{"", "文件超过 " + std::to_string(SITE_PROFILE_MAX_BYTES / 1024) + " KiB"};
    } else {
      given = parse_json_or_discarded(*override_text_);
      if (given.is_discarded()) read_problem = SiteProfileProblem{"", "不是有效的 JSON（UTF-8）"};
    }
  }
  SiteProfileMerge merge =
      merge_site_profile(defaults.is_discarded() ? Json(nullptr) : defaults, read_problem ? Json(nullptr) : given);
  // A read problem replaces the merge result's empty problem, because the merge saw a null
  // override.
  if (read_problem) merge.problem = read_problem;
  const bool had_problem = problem_.has_value();
  merged_ = std::move(merge.profile);
  problem_ = std::move(merge.problem);
  // In force only when the override file exists and was accepted.
  override_in_force_ = override_text_ && !problem_;
  defaults_ = defaults.is_object() ? defaults : Json::object();
  // Holds the override's members only while it is in force, so view lists no changes for a refused
  // file.
  override_ = override_in_force_ ? given : Json::object();

  if (!report_) return;
  // A problem is reported on every reparse that finds one, including the first load.
  if (problem_) {
    report_(site_profile_problem_text(*problem_) + "：" + path_text(override_file_), true);
  } else if (!first && override_text_) {
    report_("站点配置已更新并生效：" + path_text(override_file_), false);
  } else if (!first && had_problem) {
    report_("站点配置覆盖文件已移除，使用默认配置", false);
  }
}

Json SiteProfile::view() const {
  Json out = Json::object();
  out["profile"] = merged_;
  out["override"] = problem_ ? "refused" : (override_in_force_ ? "in_force" : "none");
  out["problem"] = problem_ ? site_profile_problem_text(*problem_) : std::string();
  Json changed = Json::array();
  for (const char* part : {"selectors", "limits"}) {
    const Json& members = member(override_, part);
    if (!members.is_object()) continue;
    for (const auto& [name, value] : members.items()) changed.push_back(std::string(part) + "." + name);
  }
  out["changed"] = std::move(changed);
  return out;
}

// Refreshes first, so a save starts from the file as it is on disk now, not from a stale cache.
Json SiteProfile::current_override() {
  refresh();
  if (problem_) {
    throw UserError("站点配置覆盖文件 " + std::string(SITE_PROFILE_FILE_NAME) + " 现在无效（" +
                    (problem_->member.empty() ? std::string() : problem_->member + "：") + problem_->reason +
                    "），请先修正或删除它再保存：" + path_text(override_file_));
  }
  return override_;
}

void SiteProfile::replace_override(const Json& next) {
  // The backup goes through a temporary file and replace_file_synced. It is written only when an
  // override existed at the last refresh, and it is written before the new file.
  std::filesystem::path temporary = override_file_.parent_path() / SITE_PROFILE_BACKUP_NAME;
  temporary += ".tmp";
  try {
    if (override_text_) {
      write_file_synced(temporary, *override_text_);
      replace_file_synced(temporary, override_file_.parent_path() / SITE_PROFILE_BACKUP_NAME);
    }
    if (next.is_null()) {
      std::filesystem::remove(override_file_);
    } else {
      write_json(override_file_, next);
    }
  } catch (const std::system_error& e) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw OperationError(is_storage_failure(e.code()) ? ErrorKind::unavailable : ErrorKind::user_error,
                         "站点配置未能保存：" + system_failure_text(e));
  }
}

SelectorChange SiteProfile::save_selector(const std::string& name, const std::string& selector) {
  Json next = current_override();
  const Json shipped = member(member(defaults_, "selectors"), name.c_str());
  // A selector equal to the shipped one becomes a reset, so the override never stores a default
  // value.
  if (shipped.is_string() && shipped.get<std::string>() == selector) return reset_selector(name);
  Json& selectors = next["selectors"];
  // The same value already in the override returns without writing.
  if (selectors.is_object() && selectors.contains(name) && selectors[name] == selector) return {name, selector, false};
  selectors[name] = selector;
  // Checks the whole new override as the file would be read, for example an unknown name or an
  // over-long selector, before anything is written.
  const SiteProfileMerge merge = merge_site_profile(defaults_, next);
  if (merge.problem) {
    throw UserError("选择器未保存（" + merge.problem->member + "：" + merge.problem->reason + "）");
  }
  replace_override(next);
  refresh();
  return {name, selector, true};
}

SelectorChange SiteProfile::reset_selector(const std::string& name) {
  Json next = current_override();
  // A copy: the refresh below replaces the defaults it would point into.
  const Json shipped = member(member(defaults_, "selectors"), name.c_str());
  if (!shipped.is_string()) throw UserError("选择器未恢复（selectors." + name + "：不认识的名称）");
  Json& selectors = next["selectors"];
  // operator[] may have added a null selectors member to the local copy. It is erased so the copy
  // stays as read, and nothing is written.
  if (!selectors.is_object() || !selectors.contains(name)) {
    if (selectors.is_null()) next.erase("selectors");
    return {name, shipped.get<std::string>(), false};
  }
  selectors.erase(name);
  if (selectors.empty()) next.erase("selectors");
  // An override left with no members removes the file; its backup stays.
  replace_override(next.empty() ? Json(nullptr) : next);
  refresh();
  return {name, shipped.get<std::string>(), true};
}

}  // namespace tav
