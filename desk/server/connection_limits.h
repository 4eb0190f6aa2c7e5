#pragma once
// Limits of the local server's connections (see http_connections.h).
#include <chrono>
#include <cstddef>

#include "desk/server/http_wire.h"

namespace tav {

struct ConnectionLimits {
  // From the connection's start until the last byte of the request (head and body): a client
  // that trickles its request is cut off here, whatever its pace.
  std::chrono::milliseconds request_deadline{10000};
  // Longest wait for the peer to take the next part of an answer.
  std::chrono::milliseconds write_timeout{5000};
  // Connections served at once on their own threads.
  std::size_t max_connections = 256;
  // Connections beyond those, waiting for their short answer.
  std::size_t max_waiting = 1024;
  // Request line and headers.
  std::size_t max_head_bytes = 65536;
  // Bytes of a body on the wire; chunk framing counts, so this is above the body cap.
  std::size_t max_body_wire_bytes = 2 * MAX_BODY_BYTES + 65536;
};

}  // namespace tav
