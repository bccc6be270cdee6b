// The trust context against real servers: `openssl s_server` on 127.0.0.1
// with a test root, an intermediate and leaf certificates made by the openssl tool.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "online/dvssl.h"
#include "tests/online/helpers.h"

extern char** environ;

namespace zp {
namespace {

// Written into the certificates and expected by the client. It is never looked up, since handshake
// connects straight to the loopback address.
const char* HOST = "zp-test.local";

// One `openssl s_server` on an ephemeral loopback port; killed by its pid.
class Server {
 public:
  Server(const std::filesystem::path& dir, const std::vector<std::string>& cert_args) {
    // Port 0 lets the system pick a free port, which _read_port then learns from the output. With
    // -naccept 1 the server ends after one connection, so each handshake needs its own Server.
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1"};
    args.insert(args.end(), cert_args.begin(), cert_args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which must stay unchanged until the process has
    // been spawned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // s_server quits at the end of its standard input: keep a pipe open to it.
    int fds[2], in[2];
    // An early return leaves port_ at 0, which the tests catch with ASSERT_GT.
    if (pipe(fds) != 0) return;
    if (pipe(in) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // If the child kept the write end of its own input, closing in_ here could never give it an
    // end of file.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    // Opened for appending, so the log gathers the messages of the suite's servers one after
    // another; TearDown prints it after a failure.
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its copy of the write end, or reading would never report end of file
    // once the server has died.
    close(fds[1]);
    close(in[0]);
    out_ = fds[0];
    in_ = in[1];
    if (pid_ > 0) port_ = _read_port();
  }
  ~Server() {
    // The test guards kill as well: a pid of -1 would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child. A server that has already exited keeps its pid until this call, so the
      // signal above cannot hit a stranger.
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }
  int port() const { return port_; }

 private:
  // s_server prints "ACCEPT 127.0.0.1:PORT" once it listens.
  int _read_port() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Waits in slices of 200 ms so that the 20-second limit is noticed even if the server prints
      // nothing.
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return 0;
      // Output may arrive in pieces, so it is collected, and the port is read only once its line
      // is complete; otherwise "44321" could be taken as 4432.
      text.append(buf, static_cast<size_t>(n));
      size_t at = text.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos) {
        size_t nl = text.find('\n', at);
        if (nl != std::string::npos) return std::atoi(text.c_str() + at + 17);
      }
    }
    return 0;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int port_ = 0;
};

// verify stays at -1 if no TCP connection came about. X509_V_OK is 0, so that case cannot pass for
// a successful check.
struct Outcome {
  bool connected = false;
  long verify = -1;
};

// One TLS handshake with the trust context; host empty: no name given.
Outcome handshake(int port, const std::string& host) {
  Outcome out;
  // Built anew for each handshake, so a bundle or SSL_CERT_FILE set by the test just before takes
  // effect.
  dvssl::SslCtx ctx = dvssl::context();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Ten seconds for each read or write, so a silent server makes the handshake fail instead of
  // hanging the run.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return out;
  }
  SSL* ssl = SSL_new(ctx.get());
  SSL_set_fd(ssl, fd);
  if (!host.empty()) {
    // Has to come before SSL_connect, because the name is checked during the handshake.
    EXPECT_TRUE(dvssl::set_host(ssl, host));
  }
  out.connected = SSL_connect(ssl) == 1;
  // Read after failures too, since the refusal tests compare this code, and before SSL_free
  // releases the object that holds it.
  out.verify = SSL_get_verify_result(ssl);
  if (out.connected) SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
  // A refused handshake leaves errors in the thread's queue, which would otherwise carry over to
  // the next one.
  ERR_clear_error();
  return out;
}

class DvSslServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);  // a server that hangs up must fail a test, not end the run
    dir_ = new testing::TempDir();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // Used for the intermediate: without CA:TRUE it would not be accepted as issuer of the leaf.
    testing::write_file(*dir_ / "ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    testing::write_file(*dir_ / "leaf.ext",
                        std::string("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:") +
                            HOST + "\n");
    // The commands are joined by &&, so the first failure ends the chain. The result is kept in
    // ok_ and asserted in SetUp, which stops each test body before it uses incomplete files.
    ok_ = testing::sh(dir_->path(),
                      "openssl req -x509 " + ec + " -keyout root.key -out root.pem -subj '/CN=ZP Test Root' -days 2 "
                      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
                      "openssl req " + ec + " -keyout inter.key -out inter.csr -subj '/CN=ZP Test Intermediate' && "
                      "openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 2 "
                      "-extfile ca.ext -out inter.pem && "
                      "openssl req " + ec + " -keyout leaf.key -out leaf.csr -subj '/CN=" + HOST + "' && "
                      "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 2 "
                      "-extfile leaf.ext -out leaf.pem && "
                      "openssl req -x509 " + ec + " -keyout self.key -out self.pem -subj '/CN=" + HOST + "' -days 2 "
                      "-addext subjectAltName=DNS:" + HOST);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << testing::read_file(*dir_ / "cmd.log");
    dvssl::set_ca_bundle({});
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << testing::read_file(*dir_ / "server.log");
    dvssl::set_ca_bundle({});
    // Done here rather than at the end of the test, because TearDown also runs after a failed
    // ASSERT has left the test body early.
    unsetenv("SSL_CERT_FILE");
  }
  std::filesystem::path file(const char* name) const { return *dir_ / name; }
  // The server sends the leaf and the intermediate but not the root, so the client has to find the
  // root in its own store.
  std::vector<std::string> chain_args() const {
    return {"-cert", file("leaf.pem"), "-key", file("leaf.key"), "-cert_chain", file("inter.pem")};
  }
  std::vector<std::string> self_args() const { return {"-cert", file("self.pem"), "-key", file("self.key")}; }

  // Static because the certificates are made once, before the first fixture object exists, and
  // serve all tests of the suite.
  static testing::TempDir* dir_;
  static bool ok_;
};
testing::TempDir* DvSslServer::dir_ = nullptr;
bool DvSslServer::ok_ = false;

TEST_F(DvSslServer, ChainToBundledRootIsAccepted) {
  dvssl::set_ca_bundle(file("root.pem"));
  Server srv(dir_->path(), chain_args());
  ASSERT_GT(srv.port(), 0);
  Outcome o = handshake(srv.port(), HOST);
  EXPECT_TRUE(o.connected);
  EXPECT_EQ(o.verify, X509_V_OK);
}

TEST_F(DvSslServer, ChainToRootOfSystemStoreIsAccepted) {
  // SetUp has cleared the bundle, so the root can be found only through OpenSSL's default store.
  setenv("SSL_CERT_FILE", file("root.pem").c_str(), 1);
  Server srv(dir_->path(), chain_args());
  ASSERT_GT(srv.port(), 0);
  Outcome o = handshake(srv.port(), HOST);
  EXPECT_TRUE(o.connected);
  EXPECT_EQ(o.verify, X509_V_OK);
}

TEST_F(DvSslServer, UntrustedServersAreRefused) {
  struct Case {
    const char* what;
    bool bundle_root;
    bool self_signed;
    std::string host;
    long verify;
  };
  const Case cases[] = {
      {"chain to an unknown root", false, false, HOST, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"self-signed server", true, true, HOST, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"wrong host name", true, false, "other.example", X509_V_ERR_HOSTNAME_MISMATCH},
      {"IP address not in the certificate", true, false, "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"no host name given", true, false, "", X509_V_ERR_HOSTNAME_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty path also removes the bundle left by the previous row.
    dvssl::set_ca_bundle(c.bundle_root ? file("root.pem") : std::filesystem::path());
    Server srv(dir_->path(), c.self_signed ? self_args() : chain_args());
    ASSERT_GT(srv.port(), 0);
    Outcome o = handshake(srv.port(), c.host);
    EXPECT_FALSE(o.connected);
    // The exact code matters: a timeout or another fault would also leave connected false.
    EXPECT_EQ(o.verify, c.verify);
  }
}

}  // namespace
}  // namespace zp
