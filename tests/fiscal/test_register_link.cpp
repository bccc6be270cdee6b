// The three register clients over one link: an answer that carries the
// document's ids is accepted whatever error comes with it, the register is
// called past any proxy of the environment, an answer without end is cut
// at its bounds, and what the register says reaches a person cleaned.
#include <gtest/gtest.h>

#include <memory>

#include "core/text.h"
#include "fiscal/azsmart.h"
#include "fiscal/mpos.h"
#include "fiscal/omnitech.h"
#include "tests/fiscal/client_failure.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/py_register.h"
#include "tests/net/raw_peer.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

using namespace zp::fiscal;
using namespace std::chrono_literals;

// One protocol's fake register and its client.
class Link {
 public:
  virtual ~Link() = default;
  virtual std::string name() const = 0;
  virtual uint16_t port() = 0;
  virtual void script(int status, const std::string& body) = 0;
  virtual size_t requests() = 0;
  virtual int documents() = 0;
  // The client's document to the register at `port`.
  virtual DocResult document(uint16_t port, bool refund, int timeout = 5) = 0;
  virtual std::string url(uint16_t port, bool refund) const = 0;
  // Answers to a document with register code 12 and `error`: with the
  // document's ids (it was taken) or without them (it was not).
  virtual std::string taken(const std::string& error) const = 0;
  virtual std::string refused(const std::string& error) const = 0;
};

std::string loopback(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

class OmnitechLink : public Link {
 public:
  std::string name() const override { return "omnitech"; }
  uint16_t port() override { return reg_.port(); }
  void script(int status, const std::string& body) override { reg_.script(status, body); }
  size_t requests() override { return reg_.bodies().size(); }
  int documents() override { return reg_.documents(); }
  DocResult document(uint16_t port, bool refund, int timeout) override {
    // A token held from before: the document is the first request.
    OmnitechClient c("127.0.0.1", port, "", std::string("pw"), "held", timeout);
    return c.document({{"doc_type", refund ? "money_back" : "sale"}, {"data", {{"sum", 2.0}}}}, refund);
  }
  std::string url(uint16_t port, bool) const override { return loopback(port) + "/v2"; }
  std::string taken(const std::string& error) const override {
    return to_json(Rec{{"long_id", "L-9"}, {"short_id", "S9"}, {"document_number", 9}, {"code", 12}, {"message", error}});
  }
  std::string refused(const std::string& error) const override {
    return to_json(Rec{{"code", 12}, {"message", error}});
  }

 private:
  FakeRegister reg_;
};

class MposLink : public Link {
 public:
  std::string name() const override { return "mpos"; }
  uint16_t port() override { return static_cast<uint16_t>(reg_.port()); }
  void script(int status, const std::string& body) override { reg_.script(status, body); }
  size_t requests() override { return reg_.log().size(); }
  int documents() override { return reg_.documents(); }
  DocResult document(uint16_t port, bool refund, int timeout) override {
    const Rec sale = mpos_sale_data(Rec{{"items", {{{"name", "Çay"}, {"quantity", 1}, {"net", 2}}}}}, 6);
    MposClient c("127.0.0.1", port, "kassir", "sirr", timeout);
    return refund ? c.document(mpos_refund_data("MP-LONG-1", sale["items"], 0, 0, ""), true) : c.document(sale);
  }
  std::string url(uint16_t port, bool) const override { return loopback(port) + "/api/v2/orders/checkout"; }
  std::string taken(const std::string& error) const override {
    return to_json(Rec{{"code", 12},
                       {"message", error},
                       {"data", {{"document_id", "MP-9"}, {"short_document_id", "mp9"}, {"document_number", 9}}}});
  }
  std::string refused(const std::string& error) const override {
    return to_json(Rec{{"code", 12}, {"message", error}});
  }

 private:
  PyRegister reg_{{"mpos", "kassir", "sirr"}};
};

class AzSmartLink : public Link {
 public:
  std::string name() const override { return "azsmart"; }
  uint16_t port() override { return static_cast<uint16_t>(reg_.port()); }
  void script(int status, const std::string& body) override { reg_.script(status, body); }
  size_t requests() override { return reg_.log().size(); }
  int documents() override { return reg_.documents(); }
  DocResult document(uint16_t port, bool refund, int timeout) override {
    const Rec items = azs_items(Rec{{{"name", "Çay"}, {"quantity", 1}, {"net", 2}}});
    // The refund's parent is a document the fake took before.
    if (refund && documents() == 0) AzSmartClient("127.0.0.1", reg_.port(), "M-77").document(sale(items));
    AzSmartClient c("127.0.0.1", port, "M-77", timeout);
    return refund ? c.document(azs_doc(items, nullptr, 0, 0, 0, "R1", "Aysel", "", "AZF001"), true)
                  : c.document(sale(items));
  }
  std::string url(uint16_t port, bool refund) const override { return loopback(port) + (refund ? "/Refund" : "/Sale"); }
  std::string taken(const std::string& error) const override {
    return to_json(Rec{{"status", "error"}, {"code", 12}, {"message", error}, {"fiscalID", "AZF9"}, {"fiscalNum", 9}});
  }
  std::string refused(const std::string& error) const override {
    return to_json(Rec{{"status", "error"}, {"code", 12}, {"message", error}});
  }

 private:
  static Rec sale(const Rec& items) { return azs_doc(items, nullptr, 0, 0, 0, "S1", "Aysel"); }
  PyRegister reg_{{"azsmart", "M-77"}};
};

std::vector<std::unique_ptr<Link>> links() {
  std::vector<std::unique_ptr<Link>> out;
  out.push_back(std::make_unique<OmnitechLink>());
  out.push_back(std::make_unique<MposLink>());
  out.push_back(std::make_unique<AzSmartLink>());
  return out;
}

const std::string PAGE = "veb səhifə gəldi, arada proxy və ya başqa proqram ola bilər";

// Ids with an error, under any status, are a document the register holds:
// taken once, never sent again for a word of the error that would ask for a
// new login or a shift opening. An error without ids is the refusal it was.
TEST(RegisterLink, IdsMeanTheRegisterHoldsTheDocument) {
  // Words of a token and of a shift problem, control bytes and runs of blanks.
  const std::string error = "\u0001Kağız  azdır\r\n— növbəni bağlayın\t(login 23:59)";
  const std::string shown = "Kağız azdır — növbəni bağlayın (login 23:59) (kod 12)";
  for (auto& link : links()) {
    for (const bool refund : {false, true}) {
      for (const int status : {200, 500}) {
        SCOPED_TRACE(link->name() + (refund ? " refund " : " sale ") + std::to_string(status));
        link->document(link->port(), refund);  // accepted: the refunds have their sale on the register
        const size_t before = link->requests();
        link->script(status, link->taken(error));
        DocResult r;
        EXPECT_EQ(fails([&] { r = link->document(link->port(), refund); }), "(no FiscalError)");
        EXPECT_FALSE(r.long_id.empty());
        EXPECT_FALSE(r.short_id.empty());
        EXPECT_EQ(r.doc_number, "9");
        EXPECT_EQ(r.warning, shown);
        EXPECT_EQ(link->requests(), before + 1);

        link->script(status, link->refused("\u0001Kağız  qurtarıb\n"));
        EXPECT_EQ(fails([&] { link->document(link->port(), refund); }), "Kağız qurtarıb (kod 12)");
        EXPECT_EQ(link->requests(), before + 2);
      }
    }
    // A plain acceptance carries no warning.
    EXPECT_EQ(link->document(link->port(), false).warning, "") << link->name();
  }
}

// A proxy in the environment (an office PC's) is never asked: its 502 after
// a register that read the document would count as a refusal.
TEST(RegisterLink, TheRegisterIsCalledPastTheEnvironmentsProxy) {
  RawPeer proxy(RawPeer::bad_gateway);
  for (auto& link : links()) {
    SCOPED_TRACE(link->name());
    const int before = link->documents();
    ProxyEnv env(proxy.url());
    EXPECT_EQ(fails([&] { link->document(link->port(), false); }), "(no FiscalError)");
    EXPECT_EQ(link->documents(), before + 1);
  }
  EXPECT_EQ(proxy.connections(), 0);
}

// A 200 answer whose head never ends: many lines, or one line without end.
RawPeer::Answer endless_head(bool one_line) {
  return [one_line](RawPeer& peer, int fd, const std::string&) {
    if (!RawPeer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Note: ")) return;
    const std::string more = std::string(1024, 'a') + (one_line ? "" : "\r\nX-Note: ");
    while (!peer.stopping() && RawPeer::send_all(fd, more)) {
    }
  };
}

// An answer without end, fast or in a trickle, ends at its size or time
// bound as an answer lost after the request went out; the memory stays flat.
// So does one whose head is too large to read.
TEST(RegisterLink, AnAnswerWithoutEndIsCutAtItsBounds) {
  const bool peak_reset = reset_peak_memory();
  const long rss0 = status_kib("VmRSS");
  const long hwm0 = status_kib("VmHWM");
  ASSERT_GT(rss0, 0);
  struct Case {
    RawPeer::Answer answer;
    std::string why;
  } cases[] = {
      {RawPeer::endless(64 * 1024, 0ms), "aparatın cavabı 4 MB-dan böyükdür"},
      {RawPeer::endless(64, 50ms), "aparatın cavabı 2 saniyədə bitmədi"},
      {endless_head(false), "aparatın cavabı oxunmadı — başlıqları həddən artıq böyükdür"},
      {endless_head(true), "aparatın cavabı oxunmadı — başlıqları həddən artıq böyükdür"},
  };
  for (const Case& c : cases) {
    RawPeer peer(c.answer);
    for (auto& link : links()) {
      for (const bool refund : {false, true}) {
        SCOPED_TRACE(link->name() + (refund ? " refund " : " sale ") + c.why);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(fails([&] { link->document(peer.port(), refund, 2); }),
                  "lost: Sorğu vergi kassasına getdi, cavabı gəlmədi (" + link->url(peer.port(), refund) + "): " + c.why);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s + 1s * SANITIZER_SLOWDOWN);
      }
    }
  }
  // Each answer was let go at 4 MB; the peak stays far below the streams' sum.
  const long grown = status_kib("VmHWM") - (peak_reset ? rss0 : hwm0);
  EXPECT_LT(grown, 64L * 1024 * SANITIZER_MEMORY) << "KiB; peak reset: " << peak_reset;
}

// What the register says reaches a person cleaned and cut; a web page in its
// place is named with its status, never shown.
TEST(RegisterLink, TheRegistersTextIsCleanedAndAPageNamed) {
  const std::string words = "Kağız qurtarıb. Rulonu dəyişin və yenidən cəhd edin! ";
  std::string long_text;
  while (u8_len(long_text) < 400) long_text += words;
  const std::string cut = u8_prefix(squeeze_spaces(long_text), SHOWN_MAX) + "…";
  const std::string page = "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body>\x01</body></html>";
  for (auto& link : links()) {
    SCOPED_TRACE(link->name());
    struct Case {
      int status;
      std::string body, error;
    } cases[] = {
        {200, link->refused(long_text), cut + " (kod 12)"},
        {200, link->refused(std::string("\x07\x1b[31m\xc2\xa0k\x7f") + "od"), "[31m kod (kod 12)"},
        {502, page, "Vergi kassasının cavabı oxunmadı: " + PAGE + " (HTTP 502)"},
        {200, page, "lost: Vergi kassasının cavabı oxunmadı: " + PAGE + " (HTTP 200)"},
        {200, "\x01\x02 not json", "lost: Vergi kassasının cavabı oxunmadı: not json"},
    };
    for (const Case& c : cases) {
      link->script(c.status, c.body);
      EXPECT_EQ(fails([&] { link->document(link->port(), false); }), c.error) << c.body;
    }
  }
  EXPECT_EQ(register_text(" \x01 a\n\n b \x1f"), "a b");
  EXPECT_EQ(register_text("<<kağız>>"), "<<kağız>>");
  EXPECT_EQ(register_text("<HTML><BODY>x</BODY></HTML>", 403), PAGE + " (HTTP 403)");
}

}  // namespace
}  // namespace zp::testing
