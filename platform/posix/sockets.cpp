#include "platform/sockets.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zp::platform {

namespace {

[[noreturn]] void fail(int err) { throw std::system_error(err, std::generic_category()); }

int fd_of(SocketHandle s) { return static_cast<int>(s); }

}  // namespace

SocketHandle tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    throw ResolveError(rc == EAI_SYSTEM ? std::generic_category().message(errno) : ::gai_strerror(rc));
  int last = ECONNREFUSED;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do n = ::poll(&p, 1, static_cast<int>(timeout.count()));
      while (n < 0 && errno == EINTR);
      if (n == 0) {
        errno = ETIMEDOUT;
      } else {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err ? -1 : 0;
        errno = err;
      }
    }
    if (rc == 0) {
      ::freeaddrinfo(res);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      return fd;
    }
    last = errno;
    ::close(fd);
  }
  ::freeaddrinfo(res);
  fail(last);
}

bool sock_wait(SocketHandle s, Ready what, std::chrono::milliseconds timeout) {
  pollfd p{fd_of(s), static_cast<short>(what == Ready::read ? POLLIN : POLLOUT), 0};
  int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (n < 0 && errno != EINTR) fail(errno);
  return n > 0;
}

long sock_recv(SocketHandle s, void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd_of(s), buf, n, 0);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    fail(errno);
  }
}

long sock_send(SocketHandle s, const void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::send(fd_of(s), buf, n, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    fail(errno);
  }
}

void sock_shutdown(SocketHandle s) noexcept { ::shutdown(fd_of(s), SHUT_RDWR); }

void sock_close(SocketHandle s) noexcept {
  if (s != NO_SOCKET) ::close(fd_of(s));
}

}  // namespace zp::platform
