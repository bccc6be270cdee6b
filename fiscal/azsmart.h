// The AzSmart register: its documents (money in qəpik, quantities in
// thousandths) and its client, which signs every request with the merchant ID.
#pragma once
#include <string>

#include "core/rec.h"
#include "fiscal/register_http.h"

namespace zp::fiscal {

inline constexpr int AZS_PORT = 8008;

// Tax block of one line: mode "sade" is the simplified tax whatever the flag.
Rec azs_tax(bool vat_on = true, const std::string& mode = "edv");
// Register lines of fiscal sale lines; lines of quantity 0 or less are left out.
Rec azs_items(const Rec& items, const std::string& mode = "edv");
// The sale (no parent) or refund document. Money parts in manat; `cash` is
// accepted and never read: cash is what card, prepaid and credit leave.
Rec azs_doc(const Rec& items, const Rec& cash, const Rec& card, const Rec& credit, const Rec& prepaid,
            const Rec& doc_number, const Rec& cashier, const Rec& dept = "", const Rec& parent_fiscal = nullptr);
// Sum of the lines' amounts in qəpik.
int64_t azs_amount(const Rec& items);

class AzSmartClient {
 public:
  // Refuses an empty IP, then an empty merchant ID, then a bad port.
  AzSmartClient(const std::string& ip, const Rec& port = AZS_PORT, const std::string& merchant = "",
                int timeout = TIMEOUT);

  const std::string& base() const { return base_; }
  // "data=<base64 JSON>&sign=<base64 of the SHA-1 hex of data + merchant>", "=" as "%3D".
  static std::string body(const Rec& obj, const std::string& merchant);
  Rec open_shift(const Rec& cashier = "Kassir");
  Rec close_shift(const Rec& cashier = "Kassir");
  DocResult document(const Rec& params, bool refund = false, bool retry_shift = true);
  // The most requests one document() makes, each bounded by the time-out:
  // the document, a shift to open, the document again.
  static constexpr int MOST_REQUESTS = 3;
  // Opens the shift: an open one (or one already open) shows the link works.
  std::string test();

 private:
  // The answer object; an answer not "success" raises unless `raise_err` is false.
  Rec _post(const std::string& path, const Rec& obj, bool raise_err = true);
  std::string base_, merchant_;
  int timeout_;
  long status_ = 0;    // of the last answer
  std::string error_;  // the last answer's error text, "" when none
};

}  // namespace zp::fiscal
