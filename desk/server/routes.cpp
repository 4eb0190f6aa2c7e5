#include "desk/server/routes.h"

#include <array>
#include <cstddef>

#include "common/workbench_contract.h"

namespace tav {

namespace {

using C = Credential;
using H = Handling;

// Everything but the bridge's control operations, which come from the contract.
constexpr std::array kOwnRoutes = {
    Route{"GET", "/health", C::none, H::health},
    Route{"GET", "/setup", C::none, H::setup},
    Route{"GET", "/automation/poll", C::key_in_query, H::extension_control, "automation_poll", true},
    Route{"GET", "/automation/site_profile", C::key_in_query, H::extension_control, "automation_site_profile", true},
    Route{"GET", "/automation/asset", C::key_in_query, H::asset},
    Route{"GET", "/automation/clipboard/prompt", C::key_in_query, H::clipboard_prompt},
    Route{"GET", "/automation/clipboard/asset", C::key_in_query, H::clipboard_asset},
    Route{"POST", "/video", C::key_in_body_or_query, H::video_report},
    Route{"POST", "/automation/status", C::key_in_body, H::extension_control, "automation_status"},
    Route{"POST", "/automation/page_check", C::key_in_body, H::extension_control, "automation_page_check"},
    Route{"POST", "/automation/site_selector", C::key_in_body, H::extension_control, "automation_site_selector"},
};

constexpr Route control_route(const ControlOperation& op) {
  // The video list takes its filters from the query; the other GET operations take no arguments.
  const bool query_payload = op.method == "GET" && op.action == "list_videos";
  return Route{op.method, op.path, C::control_token, H::control, op.action, query_payload};
}

constexpr auto kRoutes = [] {
  std::array<Route, kOwnRoutes.size() + CONTROL_OPERATIONS.size()> routes{};
  std::size_t i = 0;
  for (const Route& route : kOwnRoutes) routes.at(i++) = route;
  for (const ControlOperation& op : CONTROL_OPERATIONS) routes.at(i++) = control_route(op);
  return routes;
}();

// find_route takes the first match, so a request listed twice would never reach its second row.
constexpr bool requests_unique() {
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    for (std::size_t j = i + 1; j < kRoutes.size(); ++j) {
      if (kRoutes.at(i).method == kRoutes.at(j).method && kRoutes.at(i).path == kRoutes.at(j).path) return false;
    }
  }
  return true;
}
static_assert(requests_unique());

}  // namespace

const Route* find_route(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.method == method && route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace tav
