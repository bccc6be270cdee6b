// TCP client sockets for links that one thread reads while others write:
// non-blocking handles, readiness waits, and sends that never raise a signal.
// Failures of the system come as std::system_error (generic category on
// POSIX, the Winsock code on Windows); a name that does not resolve as
// ResolveError carrying the resolver's text.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zp::platform {

// A socket descriptor (a SOCKET on Windows); NO_SOCKET when none.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle NO_SOCKET = -1;

struct ResolveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Connects to host:port, trying every address the name resolves to in turn,
// each within `timeout`. The socket comes back non-blocking, with no-delay
// and keep-alive set; the caller owns it (sock_close). A timed-out attempt
// raises std::system_error with std::errc::timed_out.
SocketHandle tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout);

enum class Ready { read, write };

// Waits until the socket can be read (or is at its end, or shut down) or
// written; false when `timeout` passed first.
bool sock_wait(SocketHandle s, Ready what, std::chrono::milliseconds timeout);

// Some bytes, 0 at the end of the stream, or -1 when none are there yet.
long sock_recv(SocketHandle s, void* buf, size_t n);
// Bytes taken, or -1 when the socket cannot take any yet.
long sock_send(SocketHandle s, const void* buf, size_t n);

// Shuts both directions down, waking a thread that waits on the socket.
void sock_shutdown(SocketHandle s) noexcept;
void sock_close(SocketHandle s) noexcept;

}  // namespace zp::platform
