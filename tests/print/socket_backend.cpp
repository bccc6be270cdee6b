// A print backend for the test scheduler: sends a job's bytes to the
// socket://host:port of its queue, one connection a job.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc == 1) return 0;  // device discovery: nothing to offer
  if (argc < 6) return 1;
  const char* uri = std::getenv("DEVICE_URI");
  if (!uri) return 1;
  const std::string u(uri);
  const auto colon = u.rfind(':');
  if (u.rfind("socket://", 0) != 0 || colon == std::string::npos) return 1;
  const std::string host = u.substr(9, colon - 9);
  const int port = std::atoi(u.c_str() + colon + 1);
  const int in = argc >= 7 ? open(argv[6], O_RDONLY) : 0;
  if (in < 0) return 1;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return 1;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  char buf[8192];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0)
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = write(s, buf + off, static_cast<size_t>(n - off));
      if (w <= 0) return 1;
      off += w;
    }
  close(s);
  return n < 0 ? 1 : 0;
}
