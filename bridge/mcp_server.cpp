#include "bridge/mcp_server.h"

#include <istream>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "bridge/tool_catalogue.h"
#include "bridge/workbench_client.h"
#include "common/json_limits.h"
#include "common/text.h"

namespace tav::bridge {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view ascii_trim(std::string_view text) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A body length: decimal digits only, so a sign can never mean "read to the end".
std::size_t parse_length(std::string_view text) {
  const std::string_view digits = ascii_trim(text);
  if (digits.empty() || digits.size() > 18) throw std::runtime_error("invalid Content-Length: " + std::string(digits));
  std::size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw std::runtime_error("invalid Content-Length: " + std::string(digits));
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

struct Line {
  std::size_t length = 0;  // bytes before the LF
  bool overflow = false;   // a non-blank byte came after `keep` bytes were kept
};

// One line up to its LF (dropped), without its leading blanks. At most `keep` bytes are kept
// in `line`; the rest is read and thrown away so that the next read starts at the next line.
// Nothing at the end of input.
std::optional<Line> read_line(std::istream& in, std::string& line, std::size_t keep) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  Line result;
  bool any = false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    any = true;
    if (c == '\n') break;
    ++result.length;
    const char byte = static_cast<char>(c);
    if (line.empty() && ascii_space(byte)) continue;
    if (line.size() < keep) {
      // A long line gets room for the longest one kept at once, so it is never copied while it
      // grows; pages never written cost no memory.
      if (line.size() == 65536) line.reserve(keep);
      line.push_back(byte);
    } else if (!ascii_space(byte)) {
      result.overflow = true;
    }
  }
  if (!any) return std::nullopt;
  return result;
}

// Up to `count` bytes, fewer when input ends; read in pieces so a false claim costs no memory
// up front. With `keep` false the bytes are only skipped.
std::string read_bytes(std::istream& in, std::size_t count, bool keep = true) {
  std::string body;
  if (keep) body.reserve(count);
  std::streambuf* buffer = in.rdbuf();
  char chunk[65536];
  while (count > 0) {
    const std::size_t want = count < sizeof chunk ? count : sizeof chunk;
    const auto got = static_cast<std::size_t>(buffer->sgetn(chunk, static_cast<std::streamsize>(want)));
    if (keep) body.append(chunk, got);
    count -= got;
    if (got < want) {
      in.setstate(std::ios::eofbit);
      break;
    }
  }
  return body;
}

std::string text_of(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value_text(value);
}

bool has_id(const Json& message) { return !member(message, "id").is_null(); }

Json text_content(std::string text) { return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}}); }

}  // namespace

MessageTooLarge::MessageTooLarge(std::size_t size_, std::size_t limit_)
    : std::runtime_error("message of " + std::to_string(size_) + " bytes exceeds the limit of " +
                         std::to_string(limit_) + " bytes"),
      size(size_),
      limit(limit_) {}

std::optional<std::string> read_message(std::istream& in, std::size_t limit) {
  std::string line;
  while (const auto read = read_line(in, line, limit)) {
    if (read->overflow) throw MessageTooLarge(read->length, limit);
    const std::string_view trimmed = ascii_trim(line);
    if (trimmed.empty()) continue;
    if (!starts_with_ignoring_case(trimmed, "content-length:")) {
      line.resize(trimmed.size());  // leading blanks were never kept
      return line;
    }
    const std::size_t body_length = parse_length(trimmed.substr(trimmed.find(':') + 1));
    // Other headers (a content type, say) end at the first blank line; only their blankness matters.
    std::string header;
    while (const auto next = read_line(in, header, 64)) {
      if (!next->overflow && ascii_trim(header).empty()) break;
    }
    if (body_length > limit) {
      // Skipping the body keeps the next message in step with its frame.
      read_bytes(in, body_length, /*keep=*/false);
      throw MessageTooLarge(body_length, limit);
    }
    return read_bytes(in, body_length);
  }
  return std::nullopt;
}

MCPServer::MCPServer(WorkbenchClient& client) : client_(client), tools_(build_tool_catalogue()) {}

Json MCPServer::result(const Json& id, Json value) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

namespace {

void write_reply(std::ostream& out, const Json& reply) {
  const std::string line = compact_json(reply) + "\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
  if (!out) {
    out.clear();
    throw std::runtime_error("cannot write to standard output");
  }
}

Json rpc_error(int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace

void MCPServer::run(std::istream& in, std::ostream& out, std::ostream& err) {
  const auto report = [this, &err](const char* what) {
    err << "MCP message error: " << what << "\n";
    err.flush();
    diagnostics_->warning("MCP message", what);
  };
  while (true) {
    std::optional<Json> refusal;
    try {
      std::optional<std::string> body = read_message(in);
      if (!body) return;
      if (!is_valid_utf8(*body)) throw std::runtime_error("message is not valid UTF-8");
      const Json message = parse_json(*body);
      body.reset();  // a large message is held once, not twice
      if (!message.is_object()) throw std::runtime_error("message is not a JSON object");
      if (const auto reply = handle(message)) write_reply(out, *reply);
      continue;
    } catch (const MessageTooLarge& e) {
      report(e.what());
      refusal = rpc_error(-32600, std::string("Invalid Request: ") + e.what());
    } catch (const JsonDepthError& e) {
      report(e.what());
      refusal = rpc_error(-32700, std::string("Parse error: ") + e.what());
    } catch (const std::exception& e) {
      report(e.what());
    }
    // Valid JSON or a sound frame refused by a limit: the client is told, as nothing else
    // would ever answer its request.
    try {
      if (refusal) write_reply(out, *refusal);
    } catch (const std::exception& e) {
      report(e.what());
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
    return Json{
        {"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found: " + method}}}};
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
  static const Json no_arguments = Json::object();
  const Json& given = member(params, "arguments");
  const Json& arguments = given.is_object() ? given : no_arguments;
  try {
    Json value = call_tool(name, arguments);
    std::string pretty = value.dump(2, ' ', false, Json::error_handler_t::replace);
    return {{"content", text_content(std::move(pretty))}, {"structuredContent", std::move(value)}, {"isError", false}};
  } catch (const std::exception& e) {
    diagnostics_->caught("tool " + name, e);
    return {{"content", text_content(e.what())}, {"isError", true}};
  }
}

}  // namespace tav::bridge
