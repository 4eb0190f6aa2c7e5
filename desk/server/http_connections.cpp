// Written against cpp-httplib 0.11 (the configure step refuses any other series). This file
// reaches below the library's public interface, so an upgrade must redo, against the new header:
// - ConnectionServer::process_and_close_socket: overrides Server's private virtual of that name and
//   calls the protected Server::process_request(Stream&, bool, bool&, setup) with its own stream;
//   later versions changed both signatures.
// - ConnectionStream: implements every pure virtual of httplib::Stream as 0.11 has them
//   (is_readable, is_writable, read, write, the two address getters, socket); later versions
//   changed that set.
// - svr_sock_ (listen_socket()) and new_task_queue, with TaskQueue's enqueue and shutdown.
// - Request::local_port, filled from the stream's get_local_ip_and_port: the Host check of the
//   request handler compares the port against it.
// Then run the server tests (tests/unit/server, tests/integration): they drive these paths with
// raw sockets, stalled and half-closed clients, and more connections than the limit.
#include "desk/server/http_connections.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/text.h"
#include "desk/server/listen_socket.h"

namespace tav {

namespace {

using Clock = std::chrono::steady_clock;

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// The library's socket stream checks before each write that the peer has not closed its side,
// so a client that half-closes after its request never gets the answer; and its read time-out
// restarts with every byte, so a trickling client is never cut off. This stream reads against
// one deadline for the whole request, counts the bytes of the head and the body, and writes
// as long as the socket takes data. What the library writes in pieces (head, then body) goes
// out together: sent before the stream reads again, when 16 KiB gather, and at the end.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const ConnectionLimits& limits, const std::atomic<bool>& stopping)
      : sock_(sock),
        stopping_(stopping),
        deadline_(Clock::now() + limits.request_deadline),
        write_timeout_ms_(static_cast<int>(limits.write_timeout.count())),
        head_limit_(limits.max_head_bytes),
        body_limit_(limits.max_body_wire_bytes) {}

  const RequestReading& reading() const { return reading_; }

  bool is_readable() const override {
    if (begin_ < end_) return true;
    if (!pending_.empty() && !const_cast<ConnectionStream*>(this)->flush()) return false;
    if (reading_.timed_out || reading_.too_large) return false;
    return wait_readable() > 0;
  }

  bool is_writable() const override { return wait_socket(sock_, true, write_timeout_ms_) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (!flush()) return -1;  // an interim answer (100 Continue) first
    if (begin_ == end_) {
      const long long got = fill();
      if (got <= 0) return static_cast<ssize_t>(got);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    if (!count(buffer_ + begin_, n)) return -1;
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (write_failed_) return -1;
    pending_.append(ptr, size);
    if (pending_.size() >= kGather && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  // False when the peer stopped taking data; what was gathered is dropped then.
  bool flush() {
    std::size_t sent = 0;
    while (sent < pending_.size() && !write_failed_) {
      long long n = send_now(sock_, pending_.data() + sent, pending_.size() - sent);
      if (n == kNotReady) n = is_writable() ? send_some(sock_, pending_.data() + sent, pending_.size() - sent) : -1;
      if (n <= 0)
        write_failed_ = true;
      else
        sent += static_cast<std::size_t>(n);
    }
    pending_.clear();
    return !write_failed_;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_address(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { socket_address(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  long long fill() {
    if (reading_.timed_out || reading_.too_large) return -1;
    if (millis_until(deadline_) == 0) {
      reading_.timed_out = true;
      return -1;
    }
    long long got = receive_now(sock_, buffer_, sizeof(buffer_));  // the request is usually in
    if (got == kNotReady) {
      if (wait_readable() <= 0) return -1;
      got = receive_some(sock_, buffer_, sizeof(buffer_));
    }
    if (got <= 0) return got;
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return got;
  }

  // 1 once data (or the peer's end) is there; 0 at the deadline; -1 on an error or when the
  // server stops. The wait is cut into short slices that look at the stop flag: shutting down
  // the socket's receiving side wakes a waiting poll on Linux, but not under wine (nor, by
  // some reports, on every Windows), and a stalled client must not hold up the stop.
  int wait_readable() const {
    for (;;) {
      if (stopping_.load()) return -1;
      const int left_ms = millis_until(deadline_);
      if (left_ms == 0) {
        reading_.timed_out = true;
        return 0;
      }
      const int ready = wait_socket(sock_, false, std::min(left_ms, kStopCheckMs));
      if (ready != 0) return ready > 0 ? 1 : -1;
    }
  }

  // Accounts for bytes handed to the parser; false once a limit is passed.
  bool count(const char* data, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && in_head_; ++i) {
      window_ = (window_ << 8) | static_cast<unsigned char>(data[i]);
      ++head_bytes_;
      if ((window_ & 0xFFFFFFFFu) == 0x0D0A0D0Au) in_head_ = false;
    }
    if (head_bytes_ > head_limit_) reading_.too_large = true;
    body_bytes_ += n - i;
    if (body_bytes_ > body_limit_) reading_.too_large = true;
    return !reading_.too_large;
  }

  static constexpr std::size_t kGather = 16384;
  static constexpr int kStopCheckMs = 250;

  socket_t sock_;
  const std::atomic<bool>& stopping_;
  Clock::time_point deadline_;
  int write_timeout_ms_;
  std::size_t head_limit_;
  std::size_t body_limit_;
  mutable RequestReading reading_;
  char buffer_[16384];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool in_head_ = true;
  std::uint32_t window_ = 0;
  std::size_t head_bytes_ = 0;
  std::size_t body_bytes_ = 0;
  std::string pending_;
  bool write_failed_ = false;
};

thread_local const ConnectionStream* current_stream = nullptr;
// Set while the listening thread hands a connection beyond the limit to the busy answers.
thread_local bool beyond_limit = false;

// Connections beyond the limit, all on one thread: each gets its answer once its request line
// and headers are in (or the head fills its small buffer), then what it still sends is read
// and dropped until it closes, so the answer is not lost to a reset.
class BusyAnswers {
 public:
  BusyAnswers(const ConnectionLimits& limits, BusyAnswer answer, const std::atomic<Diagnostics*>& diagnostics)
      : deadline_(limits.request_deadline),
        max_waiting_(limits.max_waiting),
        answer_(std::move(answer)),
        diagnostics_(diagnostics) {}
  ~BusyAnswers() { stop(); }

  // Listening thread. Takes the socket over; closes it at once when too many wait already.
  void add(socket_t sock) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_ || incoming_.size() + count_ >= max_waiting_) {
      lock.unlock();
      close_socket_now(sock);
      return;
    }
    set_non_blocking(sock);
    incoming_.push_back(sock);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        if (Diagnostics* diagnostics = diagnostics_.load()) diagnostics->caught("local server: busy answers", e);
        incoming_.pop_back();
        lock.unlock();
        close_socket_now(sock);
        return;
      }
    }
    changed_.notify_all();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::size_t kHeadBytes = 8192;
  static constexpr int kTurnMs = 20;  // how soon a new connection is looked at

  struct Waiting {
    socket_t sock;
    Clock::time_point deadline;
    std::string head;
    std::string reply;
    std::size_t sent = 0;
    bool answered = false;  // the reply is (being) sent; what comes in now is dropped
  };

  void run() {
    std::vector<Waiting> waiting;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !incoming_.empty() || !waiting.empty(); });
        if (stopping_) break;
        for (socket_t sock : incoming_) waiting.push_back(Waiting{sock, Clock::now() + deadline_, {}, {}, 0, false});
        incoming_.clear();
        count_ = waiting.size();
      }
      turn(waiting);
      std::lock_guard<std::mutex> lock(mutex_);
      count_ = waiting.size();
    }
    for (const auto& w : waiting) close_socket_now(w.sock);
    std::lock_guard<std::mutex> lock(mutex_);
    for (socket_t sock : incoming_) close_socket_now(sock);
    incoming_.clear();
    count_ = 0;
  }

  void turn(std::vector<Waiting>& waiting) {
    std::vector<SocketWait> waits;
    waits.reserve(waiting.size());
    for (const auto& w : waiting) {
      const bool writing = w.answered && w.sent < w.reply.size();
      waits.push_back(SocketWait{w.sock, !writing, writing});
    }
    wait_sockets(waits, kTurnMs);
    const auto now = Clock::now();
    std::vector<Waiting> kept;
    kept.reserve(waiting.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      if (step(w, waits[i]) && now < w.deadline) {
        kept.push_back(std::move(w));
      } else {
        close_socket_now(w.sock);
      }
    }
    waiting = std::move(kept);
  }

  // False when the connection is done with.
  bool step(Waiting& w, const SocketWait& ready) {
    char buffer[4096];
    if (ready.readable) {
      const long long got = receive_some(w.sock, buffer, sizeof(buffer));
      if (got == 0) {
        if (w.answered || w.head.find("\r\n") == std::string::npos) return false;
        answer(w);  // the client sent its request and closed its side
      } else if (got > 0 && !w.answered) {
        w.head.append(buffer, static_cast<std::size_t>(got));
        if (w.head.find("\r\n\r\n") != std::string::npos || w.head.size() >= kHeadBytes) answer(w);
      }
    }
    if (w.answered && w.sent < w.reply.size()) {
      const long long put = send_some(w.sock, w.reply.data() + w.sent, w.reply.size() - w.sent);
      if (put > 0) w.sent += static_cast<std::size_t>(put);
      if (w.sent == w.reply.size()) {
        stop_sending(w.sock);
        // What the client still sends is read until it closes, but not for long.
        w.deadline = std::min(w.deadline, Clock::now() + std::chrono::seconds(1));
      }
    }
    return true;
  }

  void answer(Waiting& w) {
    BusyRequest request;
    const std::string line = w.head.substr(0, w.head.find("\r\n"));
    const auto space = line.find(' ');
    request.method = line.substr(0, space);
    if (space != std::string::npos) {
      const auto end = line.find(' ', space + 1);
      request.target = line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    }
    // The Host headers of the lines that came whole.
    for (std::size_t at = w.head.find("\r\n"); at != std::string::npos;) {
      const std::size_t start = at + 2;
      at = w.head.find("\r\n", start);
      if (at == std::string::npos) break;
      const std::string_view header(w.head.data() + start, at - start);
      if (header.size() >= 5 && ascii_lower(header.substr(0, 5)) == "host:") {
        request.hosts.emplace_back(header.substr(5));
      }
    }
    std::string ip;
    socket_address(w.sock, false, ip, request.local_port);
    w.reply = answer_(request);
    w.answered = true;
    w.head.clear();
  }

  const std::chrono::milliseconds deadline_;
  const std::size_t max_waiting_;
  const BusyAnswer answer_;
  const std::atomic<Diagnostics*>& diagnostics_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<socket_t> incoming_;
  std::size_t count_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

const RequestReading* current_request_reading() { return current_stream ? &current_stream->reading() : nullptr; }

struct ConnectionServer::Shared {
  Shared(ConnectionLimits l, BusyAnswer answer) : limits(l), busy(limits, std::move(answer), diagnostics) {}

  // Counts a connection in unless the limit is reached. Only the listening thread counts in, so
  // the check and the increment need no lock; the count is atomic because every connection
  // thread counts out, and a lock per connection there showed up as contention under load.
  bool try_enter() {
    if (active.load() >= limits.max_connections) return false;
    ++active;
    return true;
  }
  void leave() {
    if (--active == 0) {
      std::lock_guard<std::mutex> lock(mutex);  // against a lost wake-up of shutdown's wait
      idle.notify_all();
    }
  }
  // False once the server stops: the connection is closed unanswered.
  bool track(socket_t sock) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
    reading.insert(sock);
    return true;
  }
  void untrack(socket_t sock) {
    std::lock_guard<std::mutex> lock(mutex);
    reading.erase(sock);
  }

  std::atomic<Diagnostics*> diagnostics{nullptr};  // before busy, which holds on to it
  const ConnectionLimits limits;
  BusyAnswers busy;
  std::mutex mutex;
  std::condition_variable idle;
  std::atomic<std::size_t> active{0};
  std::atomic<bool> stopping{false};  // set under mutex; read without it while waiting for data
  std::set<socket_t> reading;

  // Threads that served a connection wait a while for the next one: starting a thread for
  // every connection cost more than serving it. Each connection still gets a thread at once.
  std::mutex pool_mutex;
  std::condition_variable work_ready;
  std::condition_variable workers_gone;
  std::deque<std::function<void()>> handed_over;
  std::size_t idle_workers = 0;
  std::size_t live_workers = 0;
  bool pool_closed = false;
};

namespace {

// How long a thread that served a connection waits for another before it ends.
constexpr auto kWorkerLinger = std::chrono::seconds(10);

void serve_and_wait(ConnectionServer::Shared& shared, std::function<void()> work) {
  for (;;) {
    work();
    shared.leave();
    std::unique_lock<std::mutex> lock(shared.pool_mutex);
    ++shared.idle_workers;
    const bool handed = shared.work_ready.wait_for(lock, kWorkerLinger,
                                                   [&] { return shared.pool_closed || !shared.handed_over.empty(); });
    --shared.idle_workers;
    if (!handed || shared.handed_over.empty()) {
      if (--shared.live_workers == 0) shared.workers_gone.notify_all();
      return;
    }
    work = std::move(shared.handed_over.front());
    shared.handed_over.pop_front();
  }
}

// Every connection within the limit gets its own thread, so a request waiting for the UI thread
// never holds up another. shutdown() waits for them: their handlers reach into objects the
// server does not own.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::shared_ptr<ConnectionServer::Shared> shared) : shared_(std::move(shared)) {}

  void enqueue(std::function<void()> fn) override {
    if (!shared_->try_enter()) {
      // fn ends in process_and_close_socket, which hands the socket over without blocking.
      beyond_limit = true;
      fn();
      beyond_limit = false;
      return;
    }
    {
      std::unique_lock<std::mutex> lock(shared_->pool_mutex);
      if (shared_->idle_workers > shared_->handed_over.size()) {
        shared_->handed_over.push_back(std::move(fn));
        lock.unlock();
        shared_->work_ready.notify_one();  // after unlocking: the woken thread needs the lock at once
        return;
      }
      ++shared_->live_workers;
    }
    auto work = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::thread([shared = shared_, work] { serve_and_wait(*shared, std::move(*work)); }).detach();
    } catch (const std::system_error& e) {
      if (Diagnostics* diagnostics = shared_->diagnostics.load()) {
        diagnostics->caught("local server: connection thread", e);
      }
      {
        std::lock_guard<std::mutex> lock(shared_->pool_mutex);
        if (--shared_->live_workers == 0) shared_->workers_gone.notify_all();
      }
      beyond_limit = true;  // no thread to be had: the busy answer rather than a leaked socket
      (*work)();
      beyond_limit = false;
      shared_->leave();
    }
  }

  // Waits for the connections being served, then for the waiting threads to end.
  void shutdown() override {
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      shared_->idle.wait(lock, [this] { return shared_->active == 0; });
    }
    std::unique_lock<std::mutex> lock(shared_->pool_mutex);
    shared_->pool_closed = true;
    shared_->work_ready.notify_all();
    shared_->workers_gone.wait(lock, [this] { return shared_->live_workers == 0; });
  }

 private:
  std::shared_ptr<ConnectionServer::Shared> shared_;
};

}  // namespace

ConnectionServer::ConnectionServer(ConnectionLimits limits, BusyAnswer busy_answer)
    : shared_(std::make_shared<Shared>(limits, std::move(busy_answer))) {
  new_task_queue = [shared = shared_] { return new ConnectionThreads(shared); };
}

ConnectionServer::~ConnectionServer() { shared_->busy.stop(); }

void ConnectionServer::set_diagnostics(Diagnostics& diagnostics) { shared_->diagnostics = &diagnostics; }

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  if (beyond_limit) {
    shared_->busy.add(sock);
    return true;
  }
  if (!shared_->track(sock)) {
    close_socket_now(sock);
    return false;
  }
  set_no_delay(sock);
  ConnectionStream stream(sock, shared_->limits, shared_->stopping);
  current_stream = &stream;
  bool closed = false;
  bool served = false;
  try {
    served = process_request(stream, true, closed, nullptr);
  } catch (...) {
    if (Diagnostics* diagnostics = shared_->diagnostics.load())
      diagnostics->caught_current("local server: a connection");
    served = false;
  }
  served = stream.flush() && served;
  current_stream = nullptr;
  shared_->untrack(sock);
  stop_sending(sock);
  close_socket_now(sock);
  return served;
}

void ConnectionServer::shut_down() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    for (socket_t sock : shared_->reading) stop_receiving(sock);
  }
  shared_->busy.stop();
  stop();
}

}  // namespace tav
