/*
 * Builds the bridge's fixed list of tools from one table, TOOLS, giving each entry a title, a
 * description, annotation hints and a hand-written input schema, and maps a called tool name to
 * the HTTP method and path that the shared control contract lists under that name.
 * build_tool_catalogue turns the table into the tools/list array, and route_tool turns one
 * tools/call into a ToolRoute whose arguments go in the query, the body, a fixed body or nowhere.
 * A compile-time check keeps the table and the contract in step, so a tool listed to agents always
 * has a request to make.
 */
#include "bridge/tool_catalogue.h"

#include <array>
#include <string_view>

#include "bridge/workbench_client.h"
#include "common/workbench_contract.h"

namespace tav::bridge {

namespace {

// How a tool's arguments travel.
enum class Send { Nothing, Query, Body, TaskbarBody };

// Published as the four MCP annotations readOnlyHint, destructiveHint, idempotentHint and
// openWorldHint, in this field order.
struct Hints {
  bool read_only, destructive, idempotent, open_world;
};

// The request a tool makes is the contract's (common/workbench_contract.h), found by the name.
struct ToolSpec {
  // The key for everything else: find_control_operation, input_schema and route_tool all match on
  // this exact text.
  const char* name;
  const char* title;
  const char* description;
  // Decides only where route_tool puts the arguments; the method and path come from the contract.
  Send send;
  Hints hints;
};

// Short spellings so that each hints row reads as four flags in Hints order, such as {y, n, y, n}
// for a read-only, idempotent tool.
constexpr bool y = true;
constexpr bool n = false;

// Catalogue order is the order agents see.
constexpr std::array<ToolSpec, 18> TOOLS{{
    {"get_workbench_status",
     "查看Tavrine工作台状态",
     "查看Tavrine工作台版本、账号数量、今日额度、任务数、视频数和保存任务状态。只读。",
     Send::Nothing,
     {y, n, y, n}},
    {"list_accounts",
     "列出豆包账号",
     "列出账号名称、每日上限、今日成功数、剩余额度和启用状态，不返回 Cookie。只读。",
     Send::Nothing,
     {y, n, y, n}},
    {"list_videos",
     "查询视频记录",
     "按账号、日期和保存状态查询生成视频及其无水印地址。只读。",
     Send::Query,
     {y, n, y, n}},
    {"create_account",
     "新建豆包账号",
     "在Tavrine工作台中新建一个独立浏览器账号目录。不会自动登录。",
     Send::Body,
     {n, n, n, n}},
    {"launch_account",
     "启动豆包账号",
     "启动指定账号的隔离 Chrome/Edge 窗口，并打开指定网页或国内豆包首页。",
     Send::Body,
     {n, n, n, y}},
    {"set_account_quota", "设置账号每日上限", "修改指定账号的每日任务上限和启用状态。", Send::Body, {n, n, y, n}},
    {"submit_tasks",
     "提交多账号任务",
     "按账号剩余额度轮询分配任务，并可启动对应豆包页面。当前只负责分配和打开页面，不会自动填写提示词或点击生成。",
     Send::Body,
     {n, n, n, y}},
    {"stop_tasks",
     "停止任务队列",
     "停止Tavrine工作台当前任务队列；不会强制关闭已打开的浏览器窗口。",
     Send::Body,
     {n, n, y, n}},
    {"save_videos",
     "无水印保存视频",
     "将符合条件的视频下载到明确指定的本机文件夹，返回可查询的保存任务编号。",
     Send::Body,
     {n, n, n, y}},
    {"open_workbench_ui",
     "打开Tavrine工作台界面",
     "从系统托盘恢复主程序，并打开任务栏窗口。",
     Send::TaskbarBody,
     {n, n, y, n}},
    {"list_projects",
     "列出Tavrine项目",
     "列出本机项目中心中的项目、分组数量、账号配置和执行进度。只读。",
     Send::Body,
     {y, n, y, n}},
    {"create_project",
     "新建Tavrine项目",
     "先按名称创建空项目；也可同时提供任意本机目录并按内容自动识别分组、完整提示词、图片和音频。",
     Send::Body,
     {n, n, n, n}},
    {"update_project",
     "更新项目配置",
     "更新项目分组顺序、账号池、逐分组手动账号映射、分配模式和下载设置；不修改本机素材。",
     Send::Body,
     {n, n, y, n}},
    {"delete_project",
     "删除项目记录",
     "只删除项目中心记录，不删除本机素材、账号或已保存视频。",
     Send::Body,
     {n, y, n, n}},
    {"inspect_local_project",
     "检查本地分镜项目",
     "读取用户指定的任意目录，按内容递归识别完整提示词及同目录图片/音频；不限制文件夹名称，不会上传或启动浏览器。",
     Send::Body,
     {y, n, y, n}},
    {"start_project_automation",
     "启动本地项目自动投喂",
     "启动已保存项目或临时目录；完整提示词一次写入、资产严格串行上传，可手动映射账号，并按调用清单给无水印视频编号和顺序下载。",
     Send::Body,
     {n, n, n, y}},
    {"get_project_jobs",
     "查看项目投喂进度",
     "查看每个分组对应账号、上传进度、提交状态和错误信息。只读。",
     Send::Body,
     {y, n, y, n}},
    {"stop_project_automation",
     "停止项目自动投喂",
     "停止尚未完成的项目投喂；不会关闭已经打开的浏览器。",
     Send::Body,
     {n, n, y, n}},
}};

// Runs at compile time, so find_control_operation must be usable in a constant expression. Because
// of this check, route_tool can dereference the operation it finds without testing it for null.
constexpr bool every_tool_in_contract() {
  for (const ToolSpec& t : TOOLS) {
    if (find_control_operation(t.name) == nullptr) return false;
  }
  return true;
}
static_assert(every_tool_in_contract(), "a tool without a control operation could not be called");

// One property schema: the type, its constraints in the listed order, then the description.
Json prop(const char* type, Json constraints = Json::object(), const char* description = nullptr) {
  Json p = Json::object();
  p["type"] = type;
  for (auto& [key, value] : constraints.items()) p[key] = value;
  if (description) p["description"] = description;
  return p;
}

Json text_prop(const char* description = nullptr) { return prop("string", Json::object(), description); }

Json string_list(const char* description = nullptr) {
  return prop("array", {{"items", {{"type", "string"}}}}, description);
}

Json string_map(const char* description = nullptr) {
  return prop("object", {{"additionalProperties", {{"type", "string"}}}}, description);
}

// An enum of strings with an optional default. It has no description parameter, so choice
// properties are always published without one.
Json choice(std::initializer_list<const char*> values, const char* default_value = nullptr) {
  Json c = {{"enum", Json::array()}};
  for (const char* v : values) c["enum"].push_back(v);
  if (default_value) c["default"] = default_value;
  return prop("string", c);
}

// A null default leaves out the "default" key. That is how the tri-state filters, such as "saved",
// say that leaving the flag out means no filtering, while flag(false) publishes a default of
// false.
Json flag(const Json& default_value, const char* description = nullptr) {
  Json c = Json::object();
  if (!default_value.is_null()) c["default"] = default_value;
  return prop("boolean", c, description);
}

// Every schema refuses unknown properties. The "required" array is added only when names are
// given, so an empty list leaves the key out altogether.
Json schema(Json properties = Json::object(), std::initializer_list<const char*> required = {}) {
  Json s = {{"type", "object"}, {"properties", std::move(properties)}};
  if (required.size() > 0) {
    s["required"] = Json::array();
    for (const char* r : required) s["required"].push_back(r);
  }
  s["additionalProperties"] = false;
  return s;
}

const char* const ACCOUNT_DESC = "账号名称或账号 ID。";
const char* const PROJECT_DESC = "项目名称或 ID。";

// The name is compared as plain text, so a misspelt branch falls through silently to the empty
// schema at the end. Seven tools use that empty schema: get_workbench_status, list_accounts,
// stop_tasks, open_workbench_ui, list_projects, get_project_jobs and stop_project_automation.
Json input_schema(std::string_view name) {
  if (name == "list_videos") {
    return schema({{"account", text_prop("账号名称或账号 ID；留空表示全部账号。")},
                   {"today", flag(false, "仅查询今天的视频。")},
                   {"saved", flag(nullptr, "true 仅已保存，false 仅未保存；省略表示全部。")},
                   {"limit", prop("integer", {{"minimum", 1}, {"maximum", 500}, {"default", 100}})}});
  }
  if (name == "create_account") {
    return schema({{"name", prop("string", {{"minLength", 1}, {"maxLength", 80}}, "新账号名称。")}}, {"name"});
  }
  if (name == "launch_account") {
    return schema({{"account", text_prop(ACCOUNT_DESC)}, {"url", text_prop("可选的 http/https 页面地址。")}},
                  {"account"});
  }
  if (name == "set_account_quota") {
    return schema({{"account", text_prop(ACCOUNT_DESC)},
                   {"daily_limit", prop("integer", {{"minimum", 0}, {"maximum", 9999}})},
                   {"enabled", flag(true)}},
                  {"account", "daily_limit"});
  }
  if (name == "submit_tasks") {
    // minLength sits inside "items", so each task text must be non-empty. minItems applies to the
    // array, so at least one task is needed.
    return schema({{"tasks", prop("array", {{"items", {{"type", "string"}, {"minLength", 1}}}, {"minItems", 1}},
                                  "任务列表，每项一个任务。")},
                   {"accounts", string_list("可选账号名称/ID列表；省略表示所有启用账号。")},
                   {"target_page", text_prop("可选目标网页；省略使用国内豆包。")},
                   {"concurrency", prop("integer", {{"minimum", 1}, {"maximum", 9999}})},
                   {"launch_accounts", flag(true, "是否立即启动已分配账号窗口。")}},
                  {"tasks"});
  }
  if (name == "save_videos") {
    return schema({{"output_dir", prop("string", {{"minLength", 1}}, "本机绝对保存目录。")},
                   {"account", text_prop("可选账号名称或 ID。")},
                   {"today", flag(false)},
                   {"saved", flag(nullptr, "可选保存状态筛选。")},
                   {"video_ids", string_list("可选视频 ID 列表。")},
                   {"limit", prop("integer", {{"minimum", 1}, {"maximum", 500}, {"default", 100}})}},
                  {"output_dir"});
  }
  if (name == "create_project") {
    return schema({{"name", prop("string", {{"minLength", 1}})},
                   {"project_dir", text_prop("可选。项目素材所在的任意目录，文件夹名称和嵌套层级不限。")},
                   {"prompt_preference", choice({"txt", "docx"}, "txt")},
                   {"auto_submit", flag(true)},
                   {"auto_download", flag(true)},
                   {"output_dir", text_prop("无水印视频顺序保存根目录。")}},
                  {"name"});
  }
  if (name == "update_project") {
    // The group schema is built with schema(), so each element of "groups" also refuses keys other
    // than folder and prompt_file.
    const Json group = schema({{"folder", text_prop()}, {"prompt_file", text_prop()}}, {"folder"});
    return schema({{"project", text_prop(PROJECT_DESC)},
                   {"name", text_prop()},
                   {"groups", prop("array", {{"items", group}})},
                   {"prompt_preference", choice({"txt", "docx"})},
                   {"assignment_mode", choice({"sequential", "round_robin", "quota_smart", "manual"})},
                   {"account_pool", string_list()},
                   {"account_mappings", string_map()},
                   {"auto_submit", flag(nullptr)},
                   {"auto_download", flag(nullptr)},
                   {"output_dir", text_prop()}},
                  {"project"});
  }
  if (name == "delete_project") return schema({{"project", text_prop(PROJECT_DESC)}}, {"project"});
  if (name == "inspect_local_project") {
    return schema({{"project_dir", prop("string", {{"minLength", 1}}, "本机项目总目录或单个分组目录绝对路径。")},
                   {"prompt_preference", choice({"txt", "docx"}, "txt")}},
                  {"project_dir"});
  }
  // Nothing is required here. The rule that project and project_dir are alternatives appears only
  // in the descriptions, and the schema does not enforce it.
  if (name == "start_project_automation") {
    return schema({{"project", text_prop("已保存的项目名称或 ID；与 project_dir 二选一。")},
                   {"project_dir", text_prop("临时执行的本机目录。")},
                   {"accounts", string_list("严格按此账号顺序分配；省略时使用所有启用账号。")},
                   {"start_account", text_prop("可选起始账号，例如账号002。")},
                   {"assignment_mode", choice({"sequential", "round_robin", "quota_smart", "manual"}, "sequential")},
                   {"account_mappings", string_map("完全手动模式下，分组名称或文件夹路径到账号名称/ID的映射。")},
                   {"auto_submit", flag(true, "上传完成后是否自动点击生成。")},
                   {"auto_download", flag(true, "本组视频全部到齐且确认无水印后是否严格顺序下载。")},
                   {"output_dir", text_prop("自动下载根目录。")},
                   {"dry_run", flag(false, "仅生成分配预览，不打开浏览器。")}});
  }
  return schema();
}

}  // namespace

// One entry per TOOLS row, in table order, so agents see the 18 tools in the order they are
// declared.
Json build_tool_catalogue() {
  Json tools = Json::array();
  for (const ToolSpec& t : TOOLS) {
    tools.push_back({{"name", t.name},
                     {"title", t.title},
                     {"description", t.description},
                     {"inputSchema", input_schema(t.name)},
                     {"annotations",
                      {{"readOnlyHint", t.hints.read_only},
                       {"destructiveHint", t.hints.destructive},
                       {"idempotentHint", t.hints.idempotent},
                       {"openWorldHint", t.hints.open_world}}}});
  }
  return tools;
}

ToolRoute route_tool(const std::string& name, const Json& arguments) {
  // Copied so that arguments that are not an object, such as null or an array, are routed as {}.
  const Json args = arguments.is_object() ? arguments : Json::object();
  // A linear search over the 18 entries. The first entry whose name matches wins.
  for (const ToolSpec& t : TOOLS) {
    if (name != t.name) continue;
    const ControlOperation* op = find_control_operation(t.name);
    // Both payload and query start as null. A null payload is later sent as {} for a POST, and a
    // null query adds no suffix.
    ToolRoute route{std::string(op->method), std::string(op->path), Json(), Json()};
    switch (t.send) {
      case Send::Nothing:
        break;
      case Send::Query:
        route.query = args;
        break;
      case Send::Body:
        route.payload = args;
        break;
      // The agent's arguments are ignored here, and the body is always {"taskbar": true}.
      case Send::TaskbarBody:
        route.payload = {{"taskbar", true}};
        break;
    }
    return route;
  }
  // Reached only for names that are not in TOOLS.
  throw BridgeError("未知工具：" + name);
}

}  // namespace tav::bridge
