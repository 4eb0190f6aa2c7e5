/*
 * Runs each request on a fresh libcurl easy handle in perform, which the four public calls wrap,
 * choosing where the body goes: into the response (get, post), into a file (download) or to a
 * caller's sink (stream). One Transfer on perform's stack is shared by three callbacks: on_header
 * rebuilds headers and reason for each response, on_body routes and counts bytes and reports
 * progress, and on_progress polls the cancel flag. A transport failure becomes a TransferError
 * whose text comes from transfer_reason and whose detail is libcurl's own message.
 */
#include "common/http_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "common/paths.h"
#include "common/text.h"

namespace tav {

namespace {

void global_init() {
  // curl_global_init must run once before any handle and is not thread-safe; call_once lets
  // background threads start requests at the same time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpResponse response;
  // on_body tries the sink first, then the file, then this string, so with a sink or a file the
  // response body stays empty.
  std::string* body = nullptr;
  std::ofstream* file = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  const BodySink* sink = nullptr;
  CURL* handle = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t received = 0;
  std::int64_t total = -1;
  // The body arrives compressed: its length on the wire says nothing of the bytes handed on.
  bool encoded = false;
  bool write_failed = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl hands over one header line per call, with its CRLF and no terminating zero.
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // After a 302 followed by a 200, the 302's headers are dropped, so headers, reason and total
    // describe only the last response.
    t->response.headers.clear();  // a new response (after a redirect) starts
    t->encoded = false;
    t->total = -1;
    // "HTTP/1.1 404 Not Found": the reason is everything after the second blank.
    const auto code_start = line.find(' ');
    // "HTTP/1.1 404 Not Found": the first blank is at 8, the second at 12, and the reason is "Not
    // Found"; "HTTP/2 200" has no second blank, so the reason is "".
    const auto reason_start = code_start == std::string::npos ? code_start : line.find(' ', code_start + 1);
    t->response.reason = reason_start == std::string::npos ? std::string() : line.substr(reason_start + 1);
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Names are lower-cased so that header() can compare them exactly with lower-case names.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    const auto start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? std::string() : value.substr(start);
    if (name == "content-encoding") {
      const std::string coding = ascii_lower(trimmed(value));
      // Once set, the flag stays on for this response; an empty coding or "identity" leaves it
      // off.
      t->encoded = t->encoded || (!coding.empty() && coding != "identity");
    }
    t->response.headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Returning fewer bytes than delivered makes libcurl abort the transfer, so cancel is honoured
  // here as well as in on_progress.
  if (t->cancel && t->cancel->load()) return 0;
  if (t->sink) {
    long status = 0;
    // The status is read for every chunk, so the sink sees the status of the response these bytes
    // belong to.
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!(*t->sink)(status, std::string_view(data, n))) return 0;
  } else if (t->file) {
    t->file->write(data, static_cast<std::streamsize>(n));
    if (!*t->file) {
      // The flag lets perform report a disk failure instead of libcurl's generic write error.
      t->write_failed = true;
      return 0;
    }
  } else if (t->body) {
    t->body->append(data, n);
  }
  t->received += n;
  // The length is asked for until known, and never for an encoded body, whose total therefore
  // stays -1.
  if (t->total < 0 && !t->encoded) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      t->total = static_cast<std::int64_t>(length);
    }
  }
  // An empty std::function is skipped; a callback returning false aborts like cancel does.
  if (t->on_chunk && *t->on_chunk && !(*t->on_chunk)(t->received, t->total)) return 0;
  return n;
}

// The host of an address for a message ("127.0.0.1:9"), or the address itself when it has none.
std::string host_of(const std::string& url) {
  std::string rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  return rest.empty() ? url : rest;
}

// libcurl's failures in the user's words: one place for every transfer of the program.
std::string transfer_reason(CURLcode code, const std::string& url) {
  // The unsupported and malformed cases below name the whole address, since the address itself is
  // what is wrong.
  const std::string host = host_of(url);
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return "无法连接到服务器：" + host;
    case CURLE_COULDNT_RESOLVE_HOST:
      return "找不到服务器：" + host;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "找不到代理服务器";
    case CURLE_OPERATION_TIMEDOUT:
      return "连接超时：" + host;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return "证书无效：" + host;
    case CURLE_SSL_CONNECT_ERROR:
      return "安全连接失败：" + host;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "连接中断：" + host;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "不支持的地址：" + url;
    case CURLE_URL_MALFORMAT:
      return "地址无效：" + url;
    case CURLE_TOO_MANY_REDIRECTS:
      return "重定向次数过多：" + host;
    case CURLE_ABORTED_BY_CALLBACK:
      return "传输已取消：" + host;
    case CURLE_OUT_OF_MEMORY:
      return "内存不足";
    case CURLE_BAD_CONTENT_ENCODING:
      return "服务器返回的内容无法解码：" + host;
    default:
      return "网络错误（代码 " + std::to_string(static_cast<int>(code)) + "）：" + host;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK; libcurl calls this also while no data
  // arrives, which is how cancel works during a stall.
  return t->cancel && t->cancel->load() ? 1 : 0;
}

HttpResponse perform(const std::string& url, const std::string* post_body, const HttpOptions& options,
                     std::ofstream* file, const ChunkCallback* on_chunk, const BodySink* sink = nullptr) {
  global_init();
  // The handle is released on every exit, throws included.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw TransferError("网络组件无法启动", "curl_easy_init failed");
  CURL* h = curl.get();
  Transfer t;
  t.body = &t.response.body;
  t.file = file;
  t.on_chunk = on_chunk;
  t.sink = sink;
  t.handle = h;
  t.cancel = options.cancel;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  if (options.low_speed_ms > 0) {
    // Without low_speed_bytes the floor is 1 byte per second, so low_speed_ms alone means "nothing
    // arrives for that long".
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes > 0 ? options.low_speed_bytes : 1L);
    // Whole seconds only: rounded up, so a transfer is never cut off sooner than it was allowed.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, (options.low_speed_ms + 999) / 1000);
  }
  // Keeps libcurl's time-outs from using signals, which would not work on the background threads
  // this runs on.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty string accepts every encoding libcurl can decode; on_body then receives decoded
  // bytes, hence the encoded flag.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (options.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (options.buffer_size > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, options.buffer_size);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default; on_progress runs only with this switched on.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : options.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  if (post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS keeps the pointer, so the caller's body must stay alive until perform returns;
    // the explicit size also counts embedded zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    // An empty "Expect:" removes libcurl's "Expect: 100-continue", so a larger body is not held
    // back waiting for a 100 answer.
    headers = curl_slist_append(headers, "Expect:");
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // The list must live through curl_easy_perform; the guard frees it after the request on every
  // path.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);

  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Checked first, because a failed file write shows up only as libcurl's generic write error
    // code.
    if (t.write_failed) throw TransferError("写入下载文件失败", "write to the target file failed");
    // The error buffer usually says more than curl_easy_strerror, which serves only when the
    // buffer stayed empty.
    throw TransferError(transfer_reason(rc, url), error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    t.response.effective_url = effective;
  }
  t.response.content_type = t.response.header("content-type");
  // An HTTP error status is not thrown: a 404 returns normally with its status and body.
  return std::move(t.response);
}

}  // namespace

std::string HttpResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

HttpResponse http_get(const std::string& url, const HttpOptions& options) {
  return perform(url, nullptr, options, nullptr, nullptr);
}

HttpResponse http_post(const std::string& url, const std::string& body, const HttpOptions& options) {
  return perform(url, &body, options, nullptr, nullptr);
}

HttpResponse http_download(const std::string& url, const std::filesystem::path& target, const HttpOptions& options,
                           const ChunkCallback& on_chunk) {
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  // path_text: string() is the ANSI code page on Windows, and throws for names it cannot hold.
  if (!file) throw TransferError("无法创建文件：" + path_text(target));
  // When perform throws, the stream's destructor closes the file, and the partial file stays on
  // the disk for the caller to remove.
  HttpResponse response = perform(url, nullptr, options, &file, &on_chunk);
  // The last buffered bytes fail silently in the destructor; a short file must not pass as whole.
  file.close();
  if (!file) throw TransferError("写入下载文件失败");
  return response;
}

HttpResponse http_stream(const std::string& url, const std::string* post_body, const HttpOptions& options,
                         const BodySink& sink) {
  // With a sink given, on_body never writes into the response body.
  return perform(url, post_body, options, nullptr, nullptr, &sink);
}

}  // namespace tav
