// Winsock form of the socket layer; the library starts once per process.
#include "platform/sockets.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

#include "platform/win32/wide.h"

namespace zp::platform {

namespace {

[[noreturn]] void fail(int err) { throw std::system_error(err, std::system_category()); }

void _startup() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) fail(started);
}

SOCKET sock_of(SocketHandle s) { return static_cast<SOCKET>(s); }


}  // namespace

SocketHandle tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  _startup();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* res = nullptr;
  const std::wstring service = std::to_wstring(port);
  if (int rc = GetAddrInfoW(_wide(host).c_str(), service.c_str(), &hints, &res); rc != 0)
    throw ResolveError(_narrow(std::wstring(gai_strerrorW(rc))));
  int last = WSAECONNREFUSED;
  for (ADDRINFOW* ai = res; ai; ai = ai->ai_next) {
    SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last = WSAGetLastError();
      continue;
    }
    u_long nb = 1;
    ioctlsocket(s, FIONBIO, &nb);
    int rc = connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
    int err = rc == 0 ? 0 : WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      WSAPOLLFD p{s, POLLWRNORM, 0};
      int n = WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
      if (n == 0) {
        err = WSAETIMEDOUT;
      } else {
        int so = 0;
        int len = sizeof so;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so), &len);
        err = so;
      }
    }
    if (err == 0) {
      FreeAddrInfoW(res);
      BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
      return static_cast<SocketHandle>(s);
    }
    last = err;
    closesocket(s);
  }
  FreeAddrInfoW(res);
  fail(last);
}

bool sock_wait(SocketHandle s, Ready what, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{sock_of(s), static_cast<SHORT>(what == Ready::read ? POLLRDNORM : POLLWRNORM), 0};
  int n = WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
  if (n == SOCKET_ERROR) fail(WSAGetLastError());
  return n > 0;
}

long sock_recv(SocketHandle s, void* buf, size_t n) {
  const int want = n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
  int r = recv(sock_of(s), static_cast<char*>(buf), want, 0);
  if (r >= 0) return r;
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return -1;
  if (err == WSAESHUTDOWN) return 0;
  fail(err);
}

long sock_send(SocketHandle s, const void* buf, size_t n) {
  const int want = n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
  int r = send(sock_of(s), static_cast<const char*>(buf), want, 0);
  if (r >= 0) return r;
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return -1;
  fail(err);
}

void sock_shutdown(SocketHandle s) noexcept { shutdown(sock_of(s), SD_BOTH); }

void sock_close(SocketHandle s) noexcept {
  if (s != NO_SOCKET) closesocket(sock_of(s));
}

}  // namespace zp::platform
