// What the sale engine needs of the tax-register manager, the receipt printer
// and the 1C exchange, as small interfaces. The defaults stand for a program
// built without that part: the register counts as switched off, nothing is
// printed, and the 1C folder is never set. None of them claims a success.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "store/meta_view.h"

namespace zp {

class DataStore;

// (accepted, text): the register's fiscal id or its refusal.
using Outcome = std::pair<bool, std::string>;

// The tax-register manager. Device and network failures come back as
// outcomes, never as exceptions.
class FiscalLink {
 public:
  virtual ~FiscalLink() = default;
  // The register settings, read anew.
  virtual Rec cfg() = 0;
  virtual bool enabled(const Rec& cfg) = 0;
  virtual Outcome send_sale(const Rec& sale, const Rec& cfg) = 0;
  virtual Outcome send_refund(const std::string& refund_id, const Rec& parent_sale, const Rec& items,
                              const Rec& cfg, const std::string& cashier) = 0;
  // Journals a document that is deliberately not sent.
  virtual void mark_skip(const std::string& sale_id, double total) = 0;
  // The cashier's warning while this document's journal row is not on disk
  // yet; "" once it is.
  virtual std::string journal_warning(const std::string&) { return ""; }
  virtual void flush_token() = 0;
  // `z_owed`: this till's last register shift may lack its Z (refused, or
  // its answer lost); a register shift still open is then closed first.
  virtual Outcome open_shift(const Rec& cfg, bool z_owed) = 0;
  // The register's Z. `mark` runs right before its request goes out, after
  // any wait, and never when it does not go; what `mark` raises keeps it
  // from going and comes out of the call.
  virtual Outcome close_shift(const Rec& cfg, const std::function<void()>& mark) = 0;
  Outcome close_shift(const Rec& cfg) { return close_shift(cfg, nullptr); }
  // Waits, holding nothing of the caller's, until the documents out at the
  // register are answered (or a bound runs out); false when the program
  // began to end meanwhile: no Z may follow then.
  virtual bool before_z() { return true; }
  // At the start of an orderly end: a close or an opening still waiting
  // for its Z stops waiting and takes none.
  virtual void ending() {}
  // A document stored and owed to the register, from before the engine
  // lock it was stored under is let go until its send is done: a close's Z
  // waits for it as for one being sent, so what counts in the shift's sums
  // reaches the register before its Z.
  virtual void owed(bool begins) { (void)begins; }
  class Owed {
   public:
    explicit Owed(FiscalLink& f) : f_(f) { f_.owed(true); }
    ~Owed() { f_.owed(false); }
    Owed(const Owed&) = delete;
    Owed& operator=(const Owed&) = delete;

   private:
    FiscalLink& f_;
  };
  // The try again of a Z the opening owes, within this till shift: none is
  // taken of a register shift opened for this till shift's documents.
  virtual Outcome z_again(const Rec& cfg) { return open_shift(cfg, true); }
  // Journal rows still to send.
  virtual std::vector<Rec> pending() = 0;
  // How many of them are not on the register, and how many it may hold (to
  // check): pending() counted, or the same counted without listing.
  virtual std::pair<size_t, size_t> waiting();
  virtual Outcome retry(const Rec& rec, const Rec& cfg) = 0;
  // How an admin settles a document: the register shows it under a fiscal
  // id, it is not on the register and goes again, or it is never to be sent.
  enum class Settle { on_register, not_on_register, not_to_send };
  struct SettleAsk {
    std::string sale_id, kind;
    Settle how;
    std::string fiscal_id;  // on_register only
  };
  // An admin settles documents whose answer was lost (any way), or refunds
  // waiting for their sale (on_register, not_to_send), all in one step; the
  // action log gets a line with each record. Refuses (raises) an empty list
  // or one naming a document twice, and any unknown document, one not
  // waiting so, a fiscal id that is empty, over 64 characters, not printable
  // or another document's, changing nothing; gives a warning when the
  // journal could not take them yet, else "".
  virtual std::string settle(const std::vector<SettleAsk>& asks, const std::string& who);
  // One document.
  std::string settle(const std::string& sale_id, const std::string& kind, Settle how, const std::string& fiscal_id,
                     const std::string& who) {
    return settle(std::vector<SettleAsk>{{sale_id, kind, how, fiscal_id}}, who);
  }
  // The register's own warning that came with this document's ids, once; "" when none.
  virtual std::string register_warning(const std::string&) { return ""; }
  // Tries the connection with these settings; no register: off.
  virtual Outcome test(const Rec& cfg);
  // Before an orderly end of the process: nothing more goes out of what
  // waits behind its sale once the document in hand is answered, and that
  // is waited for, at most the register's time-out (not at all without
  // `wait`). The rest waits in the journal for the next start.
  virtual void end(bool wait = true) { (void)wait; }
  // True when the register prints its own receipt (`fiscal_own_receipt` "1" in cfg).
  virtual bool own_receipt(const Rec& cfg);
  // The tax authority's check link of a short fiscal id; "" when the id is not set.
  virtual std::string monitoring_url(const Rec& short_id);

  // A refund of a sale still waiting in the journal: it goes out after the sale.
  static constexpr const char* REFUND_QUEUED = "Qaytarma satış çekindən sonra vergi kassasına göndəriləcək";
  // A refund still waiting when the shift's Z went: it goes out once the
  // next till shift is open, never onto a register shift of its own.
  static constexpr const char* REFUND_AFTER_Z =
      "Qaytarma növbənin Z-hesabatından əvvəl vergi kassasına çatmadı — vurulmamış çeklərdə qaldı, növbəti növbə "
      "açılandan sonra göndəriləcək";
  // A close (or an opening's Z) that the program's end came before.
  static constexpr const char* Z_ENDING =
      "Növbə bağlanmadı: proqram bağlanır — proqram yenidən açılandan sonra növbəni bağlayın";
  // A retry of a document an admin settled meanwhile: nothing sent, nothing failed.
  static constexpr const char* NOT_TO_SEND = "Admin: vergi kassasına göndərilməyəcək";
  static constexpr const char* SETTLED = "Admin vergi kassasında yoxlayıb təsdiqləyib — göndərilmədi";
  // A refund of a sale whose fiscal id was entered by hand: the register's
  // document id it names is not known, so it waits for a person, and says
  // what that person does.
  static constexpr const char* REFUND_BY_HAND =
      "Satış çekinin fiskal ID-si əl ilə yazılıb, vergi kassasının sənəd ID-si bilinmir — qaytarma vurulmamış "
      "çeklərdə qaldı: onu vergi kassasında əl ilə vurun, sonra vergi kassasının göstərdiyi fiskal ID-ni burada "
      "təsdiqləyin";
  // The register was asked for its Z report and the answer was lost: it may
  // have printed it. close_shift's text then begins with this.
  static constexpr const char* Z_UNKNOWN =
      "Z-hesabatın cavabı gəlmədi — vergi kassasında son Z-hesabatı yoxlayın";
  static bool z_unknown(const Outcome& o) { return !o.first && o.second.rfind(Z_UNKNOWN, 0) == 0; }
  // The opening found the register's shift left open by this till's last
  // close and took its Z first.
  static constexpr const char* Z_FIRST_DONE =
      "Vergi kassasında əvvəlki növbə açıq qalmışdı: onun Z-hesabatı vuruldu, yeni növbə açıldı";
  // The Z owed went through after all: a document found the register's
  // shift closed and opened the one this till shift's sales are in.
  static constexpr const char* Z_TAKEN_LATE =
      "Vergi kassasında əvvəlki növbənin Z-hesabatı vurulub (cavabı gecikmişdi): bu növbənin satışları vergi "
      "kassasının yeni növbəsindədir, onun Z-hesabatı növbə bağlananda vurulacaq";
  // The opening could not take that Z: refused, or its answer lost. The
  // opening's text begins with one of these.
  static constexpr const char* Z_FIRST_REFUSED = "Vergi kassasında əvvəlki növbə açıqdır, onun Z-hesabatı alınmadı: ";
  static constexpr const char* Z_FIRST_LOST = "Vergi kassasında əvvəlki növbə açıq idi; ";
  // Why an opening took no Z first: the program's end came before it.
  static constexpr const char* Z_FIRST_ENDING =
      "proqram bağlanır — Z-hesabat proqram yenidən açılandan sonra növbəti çekdən əvvəl vurulacaq";
  static bool z_first_lost(const Outcome& o) { return !o.first && o.second.rfind(Z_FIRST_LOST, 0) == 0; }
  static bool z_first_failed(const Outcome& o) {
    return z_first_lost(o) || (!o.first && o.second.rfind(Z_FIRST_REFUSED, 0) == 0);
  }
  // The opening found the register's shift open though this till owed no Z.
  static constexpr const char* OPEN_ALREADY =
      "Vergi kassasında növbə artıq açıq idi (bu kassadan açılmayıb) — satışlar o növbəyə düşür; vergi kassasında "
      "növbəni yoxlayın";
  // The same, when this till opened it itself for a document it sent after
  // its last Z.
  static constexpr const char* OPEN_FOR_DOCUMENTS =
      "Vergi kassasında növbə artıq açıq idi: onu bu kassa son Z-hesabatdan sonra göndərdiyi çek üçün açıb — "
      "satışlar o növbəyə düşür";
};

// No register in this build: always switched off, an empty journal.
class NoFiscal : public FiscalLink {
 public:
  explicit NoFiscal(DataStore& store) : store_(store) {}
  Rec cfg() override;
  // The settings cfg() reads.
  static const std::vector<std::string>& cfg_keys();
  bool enabled(const Rec&) override { return false; }
  Outcome send_sale(const Rec&, const Rec&) override { return {false, OFF}; }
  Outcome send_refund(const std::string&, const Rec&, const Rec&, const Rec&, const std::string&) override {
    return {false, OFF};
  }
  void mark_skip(const std::string&, double) override {}
  void flush_token() override {}
  Outcome open_shift(const Rec&, bool) override { return {false, OFF}; }
  using FiscalLink::close_shift;
  Outcome close_shift(const Rec&, const std::function<void()>&) override { return {false, OFF}; }
  std::vector<Rec> pending() override { return {}; }
  Outcome retry(const Rec&, const Rec&) override { return {false, OFF}; }

  static constexpr const char* OFF = "Vergi kassası: söndürülüb";

 private:
  DataStore& store_;
};

// One receipt line: the printed text (or the data of a barcode, QR code or
// bonus block) and its style letters or word.
struct ReceiptLine {
  std::string text;
  std::string style;
  bool operator==(const ReceiptLine&) const = default;
};
// A laid-out receipt and its column count.
struct ReceiptLayout {
  std::vector<ReceiptLine> lines;
  int cols = 48;
};

// The receipt-printing module. Printer failures raise; the engine's callers
// turn them into warnings.
class ReceiptPrinter {
 public:
  virtual ~ReceiptPrinter() = default;
  // False when the printing module is not available: nothing is printed and
  // the drawer is never opened, without a warning.
  virtual bool loaded() const = 0;
  // Where the printer asks for the receipt feed (setting text) at each print.
  virtual void set_feed_source(std::function<std::string()> src) = 0;
  virtual void print_sale(const Rec& sale, bool drawer) = 0;
  virtual void print_report(const Rec& shift, const Rec& rep, bool z) = 0;
  virtual void open_drawer(const std::string& printer) = 0;
  // The receipt of a stored sale or refund, every setting read through `meta`.
  virtual ReceiptLayout receipt_lines(const Rec&, const MetaView&) { throw ZpError(MISSING); }
  // A made-up sale for the test receipt and the preview, new on every call.
  virtual Rec sample_sale() { throw ZpError(MISSING); }
  // The sample receipt drawn with the unsaved settings `over`: a PNG data URL.
  virtual std::string receipt_preview(const Rec&) { throw ZpError(MISSING); }
  // The sample receipt printed with every setting read through `meta`; never kicks the drawer.
  virtual void print_test(const MetaView&) { throw ZpError(MISSING); }
  // A stored sale or refund as the A4 receipt-invoice on page printer `printer`.
  virtual void print_a4(const Rec&, const std::string&) { throw ZpError(MISSING); }

  static constexpr const char* MISSING = "Çap modulu yüklənmədi";
};

class NoPrinter : public ReceiptPrinter {
 public:
  bool loaded() const override { return false; }
  void set_feed_source(std::function<std::string()>) override {}
  void print_sale(const Rec&, bool) override {}
  void print_report(const Rec&, const Rec&, bool) override {}
  void open_drawer(const std::string&) override {}
};

// The 1C exchange object, as far as the shift close uses it.
class OneCLink {
 public:
  virtual ~OneCLink() = default;
  // The exchange folder; empty while the link is off or no folder is set.
  virtual std::string folder() = 0;
  virtual Outcome export_sales() = 0;
};

class NoOneC : public OneCLink {
 public:
  std::string folder() override { return ""; }
  Outcome export_sales() override { return {false, "Mübadilə qovluğu seçilməyib və ya tapılmır"}; }
};

}  // namespace zp
