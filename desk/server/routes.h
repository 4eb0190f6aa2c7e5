#pragma once
// The local server's routes: one table of method, path, the credential a request must carry
// and what answers it. The request handler checks the credential before it runs the handling.
#include <string_view>

namespace tav {

enum class Credential {
  none,
  control_token,         // "Authorization: Bearer <token>": the bridge
  key_in_query,          // ?key=<automation key>: the extension's GET requests
  key_in_body,           // the body's "key" member
  key_in_body_or_query,  // either of the two: video reports
};

enum class Handling {
  health,
  setup,              // the account binding page
  control,            // queued for the UI thread as a control action of the bridge
  extension_control,  // the same, for the extension (does not count as a bridge contact)
  asset,              // a job's attachment file, read on the request thread
  clipboard_prompt,
  clipboard_asset,
  video_report,  // queued for the video library; answered at once
};

struct Route {
  std::string_view method;
  std::string_view path;
  Credential credential;
  Handling handling;
  std::string_view action = {};  // the control action of control routes
  bool query_payload = false;    // a GET control route passes its query as the payload
};

// The route for this method and exact path (no decoding, case-sensitive), or null.
const Route* find_route(std::string_view method, std::string_view path);

}  // namespace tav
