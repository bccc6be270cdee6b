// The tax register through the real server: the real manager, a fake
// Omnitech register and a dead one, and a product to sell.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/fiscal_manager.h"
#include "print/labels.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/fiscal/fake_register.h"

namespace zp::testing {

class FiscalOps : public OpsTest {
 protected:
  FakeRegister reg;
  FakeRegister dead;
  // A locked journal is waited for briefly here.
  void add_ops() override {
    vuvov.fm = std::make_unique<FiscalManager>(store, dir.path().string(), 200, 1);
    vuvov.printer = std::make_unique<Labels>(store, *vuvov.fm);
  }
  void SetUp() override {
    OpsTest::SetUp();
    dead.stop();
    product({{"unit_code", "P"}, {"code", "7"}, {"name", "Un"}, {"price", 2.5}, {"stock", 100}});
    store.set_meta("fiscal_on", "1");
    store.set_meta("fiscal_ip", "127.0.0.1");
    store.set_meta("fiscal_pass", "pw");
  }
  void up(bool on) { store.set_meta("fiscal_port", std::to_string(on ? reg.port() : dead.port())); }
  Rec sell(const std::string& token) {
    return ok(token, "sell", {{"cart", Rec{{"lines", {{{"unit_code", "P"}, {"qty", 2}}}}}}, {"pay", {{"cash", 5}}}});
  }
  // The journal's rows as (sale id, kind, status), oldest first.
  std::vector<std::array<std::string, 3>> journal() {
    std::vector<std::array<std::string, 3>> out;
    Conn c = Conn::open(dir.file("fiscal.db"), 1000);
    for (const Rec& r : c.query("SELECT sale_id, kind, status FROM docs ORDER BY id"))
      out.push_back({r["sale_id"], r["kind"], r["status"]});
    return out;
  }
};

}  // namespace zp::testing
