// The maker's site for tests: fake_site.py over HTTPS on 127.0.0.1 with a
// certificate of a test CA made by openssl, and an Ed25519 signer whose
// signatures openssl makes.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/pyvalue.h"
#include "core/rec.h"
#include "online/zp_update.h"
#include "tests/online/helpers.h"

namespace zp::testing {

// A CA, a server certificate for 127.0.0.1 and a signing key, made once per process.
struct SiteKeys {
  TempDir dir;
  std::string ca, cert, key, sign_key, public_key;
  SiteKeys() {
    const bool made = sh(dir.path(),
                         "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
                         " -out ca.pem -days 3650 -subj /CN=ZP-Test-CA &&"
                         " openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key"
                         " -out srv.csr -subj /CN=127.0.0.1 &&"
                         " printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf &&"
                         " openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650"
                         " -extfile ext.cnf -out srv.pem &&"
                         " openssl genpkey -algorithm ed25519 -out sign.key &&"
                         " openssl pkey -in sign.key -pubout -outform DER -out sign.pub");
    if (!made) throw std::runtime_error("openssl failed: " + read_file(dir / "cmd.log"));
    ca = (dir / "ca.pem").string();
    cert = (dir / "srv.pem").string();
    key = (dir / "srv.key").string();
    sign_key = (dir / "sign.key").string();
    const std::string der = read_file(dir / "sign.pub");
    public_key = der.substr(der.size() - 32);
  }
  static SiteKeys& get() {
    static SiteKeys keys;
    return keys;
  }
  // Hex signature of `msg` by openssl over the exact bytes.
  std::string sign(const std::string& msg) {
    static int n = 0;
    const std::string base = "m" + std::to_string(++n);
    write_file(dir / (base + ".txt"), msg);
    if (!sh(dir.path(), "openssl pkeyutl -sign -inkey sign.key -rawin -in " + base + ".txt -out " + base + ".sig"))
      throw std::runtime_error("openssl pkeyutl failed");
    return hex_encode(read_file(dir / (base + ".sig")));
  }
};

class FakeSite {
 public:
  TempDir dir;

  FakeSite() {
    routes(Rec::object());
    SiteKeys& k = SiteKeys::get();
    const std::string script = std::string(ZP_SOURCE_DIR) + "/tests/online/fake_site.py";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", script.c_str(), k.cert.c_str(), k.key.c_str(), dir.path().c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    wait_until([this] { return std::filesystem::exists(dir / "port"); }, std::chrono::seconds(60));
    port_ = read_file(dir / "port");
    if (port_.empty()) throw std::runtime_error("fake site did not start");
  }
  ~FakeSite() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  std::string base() const { return "https://127.0.0.1:" + port_; }
  zp_update::Site site() const {
    zp_update::Site s;
    s.base = base();
    s.ca_file = SiteKeys::get().ca;
    return s;
  }
  // path -> answer (see fake_site.py); replaces every route.
  void routes(const Rec& r) { write_file(dir / "routes.json", r.dump()); }
  // The requests so far, oldest first; a line still being written is left
  // for the next look.
  std::vector<Rec> log() const {
    std::vector<Rec> out;
    const std::string text = read_file(dir / "log.jsonl");
    std::istringstream in(text.substr(0, text.rfind('\n') + 1));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Rec::parse(line));
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace zp::testing
