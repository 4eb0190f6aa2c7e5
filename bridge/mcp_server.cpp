#include "bridge/mcp_server.h"

#include <istream>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "bridge/tool_catalogue.h"
#include "bridge/workbench_client.h"
#include "common/text.h"

namespace tav::bridge {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string ascii_trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && ascii_space(text[begin])) ++begin;
  while (end > begin && ascii_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool starts_with_ignoring_case(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A body length: decimal digits only, so a sign can never mean "read to the end".
std::size_t parse_length(const std::string& text) {
  const std::string digits = ascii_trim(text);
  if (digits.empty() || digits.size() > 18) throw std::runtime_error("invalid Content-Length: " + digits);
  std::size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw std::runtime_error("invalid Content-Length: " + digits);
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// Up to `count` bytes, fewer when input ends; read in pieces so a huge claim costs no memory up front.
std::string read_bytes(std::istream& in, std::size_t count) {
  std::string body;
  char chunk[65536];
  while (count > 0 && in) {
    const std::size_t want = count < sizeof chunk ? count : sizeof chunk;
    in.read(chunk, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    body.append(chunk, got);
    count -= got;
    if (got < want) break;
  }
  return body;
}

std::string text_of(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value_text(value);
}

bool has_id(const Json& message) { return !member(message, "id").is_null(); }

Json text_content(std::string text) {
  return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
}

}  // namespace

std::optional<std::string> read_message(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = ascii_trim(line);
    if (trimmed.empty()) continue;
    if (!starts_with_ignoring_case(trimmed, "content-length:")) return trimmed;
    const std::size_t length = parse_length(trimmed.substr(trimmed.find(':') + 1));
    // Other headers (a content type, say) end at the first blank line.
    while (std::getline(in, line) && !ascii_trim(line).empty()) {
    }
    in.clear(in.rdstate() & ~std::ios::failbit);
    return read_bytes(in, length);
  }
  return std::nullopt;
}

MCPServer::MCPServer(WorkbenchClient& client) : client_(client), tools_(build_tool_catalogue()) {}

Json MCPServer::result(const Json& id, Json value) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

void MCPServer::run(std::istream& in, std::ostream& out, std::ostream& err) {
  while (true) {
    try {
      const auto body = read_message(in);
      if (!body) return;
      if (!is_valid_utf8(*body)) throw std::runtime_error("message is not valid UTF-8");
      const Json message = Json::parse(*body);
      if (!message.is_object()) throw std::runtime_error("message is not a JSON object");
      const auto reply = handle(message);
      if (!reply) continue;
      const std::string line = compact_json(*reply) + "\n";
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      out.flush();
      if (!out) {
        out.clear();
        throw std::runtime_error("cannot write to standard output");
      }
    } catch (const std::exception& e) {
      err << "MCP message error: " << e.what() << "\n";
      err.flush();
    }
  }
}

std::optional<Json> MCPServer::handle(const Json& message) {
  const Json& id = member(message, "id");
  const std::string method = text_of(member(message, "method"));
  const Json& params = member(message, "params");

  if (method == "notifications/initialized" || method == "notifications/progress" ||
      method == "notifications/cancelled") {
    return std::nullopt;
  }
  Json value;
  if (method == "initialize") {
    const Json& asked = member(params, "protocolVersion");
    const bool usable = !asked.is_null() && !(asked.is_string() && asked.get<std::string>().empty());
    value = {{"protocolVersion", usable ? asked : Json(DEFAULT_PROTOCOL_VERSION)},
             {"capabilities", {{"tools", {{"listChanged", false}}}}},
             {"serverInfo", {{"name", SERVER_NAME}, {"title", SERVER_TITLE}, {"version", SERVER_VERSION}}},
             {"instructions", SERVER_INSTRUCTIONS}};
  } else if (method == "ping") {
    value = Json::object();
  } else if (method == "tools/list") {
    value = {{"tools", tools_}};
  } else if (method == "tools/call") {
    value = tool_result(params);
  } else if (method == "resources/list") {
    value = {{"resources", Json::array()}};
  } else if (method == "prompts/list") {
    value = {{"prompts", Json::array()}};
  } else {
    if (!has_id(message)) return std::nullopt;
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"error", {{"code", -32601}, {"message", "Method not found: " + method}}}};
  }
  // A notification is carried out but never answered.
  if (!has_id(message)) return std::nullopt;
  return result(id, std::move(value));
}

Json MCPServer::call_tool(const std::string& name, const Json& arguments) {
  const ToolRoute route = route_tool(name, arguments);
  return client_.request(route.method, route.path, route.payload, route.query);
}

Json MCPServer::tool_result(const Json& params) {
  const std::string name = text_of(member(params, "name"));
  const Json& arguments = member(params, "arguments");
  try {
    Json value = call_tool(name, arguments.is_object() ? arguments : Json::object());
    std::string pretty = value.dump(2, ' ', false, Json::error_handler_t::replace);
    return {{"content", text_content(std::move(pretty))}, {"structuredContent", std::move(value)}, {"isError", false}};
  } catch (const std::exception& e) {
    return {{"content", text_content(e.what())}, {"isError", true}};
  }
}

}  // namespace tav::bridge
