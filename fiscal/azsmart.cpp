/*
 * Builds sale and refund documents for a fiscal register and sends them over HTTP. azs_items()
 * turns receipt lines into the register's items, azs_doc() wraps these with totals and payments,
 * and AzSmartClient::document() posts the result. Every request goes through _post(), which signs
 * the body and leaves the outcome in status_ and error_ for the caller to read before the next
 * request overwrites them. Money travels as whole hundredths and quantities as whole thousandths,
 * rounded by whole().
 */
#include "fiscal/azsmart.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "core/base64.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "fiscal/fiscal_doc.h"

namespace zp::fiscal {

namespace {

// Drops everything but letters and numerals and keeps at most 30 of them: "AB-12/7" becomes
// "AB127". A code with none left becomes "0", so the field is never empty.
std::string item_id(const Rec& line) {
  std::u32string kept;
  for (char32_t c : u8_decode(line_code(line)))
    if (is_alnum(c) && kept.size() < 30) kept.push_back(c);
  return kept.empty() ? "0" : u8_encode(kept);
}

std::string item_name(const Rec& v) {
  std::string name = truthy(v) ? py_str(v) : "Mal";
  // Removing single bytes is harmless to UTF-8, whose multi-byte sequences never contain these two
  // ASCII values. It comes before the cut, so 120 counts only characters that are kept.
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\\'; }), name.end());
  return u8_prefix(name, 120);
}

// A name argument: text or nothing.
std::string text_arg(const Rec& v, const std::string& dflt) {
  if (!truthy(v)) return dflt;
  // A number or list is refused instead of being turned into text, unlike the document number in
  // azs_doc().
  if (!v.is_string()) throw ValueError("Ad mətn deyil: " + py_str(v));
  return v.get<std::string>();
}

// Whole-number rounding of the product as stored: halves go to the even neighbour.
int64_t whole(double v) {
  // 9e15 lies below 2^53, where a double still holds every whole number exactly, and far inside
  // int64_t, so the cast is well defined. NaN and infinities are stopped here too.
  if (!std::isfinite(v) || std::fabs(v) > 9e15) throw ValueError("cannot convert float " + py_str(v) + " to integer");
  return static_cast<int64_t>(std::nearbyint(v));
}

// Rounding matters: 1.15 * 100 is 114.99999999999999 in binary, which a plain cast would cut to
// 114.
int64_t qepik(const Rec& v) { return whole(_num(v) * 100); }

std::string sha1_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha1(), nullptr)) throw ZpError("SHA-1 alınmadı");
  return to_hex(md, n);
}

// The answer's first line: after stripping, up to the first line break.
std::string first_line(const std::string& text) {
  // Stripped first, since a leading line break would otherwise make the first line empty.
  std::u32string s = u8_decode(strip(text));
  auto it = std::find_if(s.begin(), s.end(), [](char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0b || c == 0x0c || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
  });
  return u8_encode(std::u32string(s.begin(), it));
}

}  // namespace

Rec azs_tax(bool vat_on, const std::string& mode) {
  // Tested before vat_on, so this mode decides the tax whatever the line's VAT setting. taxPrc
  // counts hundredths of a percent, as 1800 beside "18%" shows.
  if (mode == "sade") return Rec{{"taxName", "Sadələşdirilmiş Vergi"}, {"taxCode", "1"}, {"taxPrc", 200}, {"calcType", 3}};
  if (!vat_on) return Rec{{"taxName", "ƏDV-siz"}, {"taxCode", "1"}, {"taxPrc", 0}, {"calcType", 1}};
  return Rec{{"taxName", "ƏDV 18%"}, {"taxCode", "1"}, {"taxPrc", 1800}, {"calcType", 3}};
}

Rec azs_items(const Rec& items, const std::string& mode) {
  Rec out = Rec::array();
  for (const Rec& line : items) {
    double q = _num(line_field(line, "quantity"));
    // Lines with a zero or negative quantity are left out of the document and so out of its total.
    if (q <= 0) continue;
    const Rec& net = line_field(line, "net");
    // A stored net amount wins; price times quantity is used only when net is null.
    double amount = net.is_null() ? _money(_num(line_field(line, "price")) * q) : _r2(net);
    Rec l = Rec::object();
    l["itemId"] = item_id(line);
    l["itemCodeType"] = 1;
    l["itemName"] = item_name(line_field(line, "name"));
    l["itemAttr"] = 1;
    l["itemQRCode"] = "";
    l["itemCode"] = 0;
    l["itemUnit"] = "";
    l["itemBarcode"] = "";
    // 1.5 becomes 1500 here, and an amount of 2.35 becomes 235 on the next line.
    l["itemQty"] = whole(q * 1000);
    l["itemAmount"] = whole(amount * 100);
    l["discount"] = 0;
    l["extraData"] = "";
    l["itemTaxes"] = Rec::array({azs_tax(!vat_free(line), mode)});
    l["itemMarginSum"] = "";
    l["itemMarginPrice"] = "";
    out.push_back(std::move(l));
  }
  return out;
}

// Expects the output of azs_items(), not receipt lines. Adding amounts that are already rounded
// makes the document total match its items exactly.
int64_t azs_amount(const Rec& items) {
  int64_t amount = 0;
  for (const Rec& l : items) amount += l.at("itemAmount").get<int64_t>();
  return amount;
}

// `items` must come from azs_items(). The unnamed argument is not used: cash is whatever the other
// payments leave over.
Rec azs_doc(const Rec& items, const Rec&, const Rec& card, const Rec& credit, const Rec& prepaid,
            const Rec& doc_number, const Rec& cashier, const Rec& dept, const Rec& parent_fiscal) {
  const int64_t amount = azs_amount(items);
  // Card first, then prepaid, then credit, each within what is left: the
  // parts never add up to more than the document.
  const int64_t cashless = std::min(qepik(card), amount);
  const int64_t prepay = std::min(qepik(prepaid), amount - cashless);
  const int64_t owed = std::min(qepik(credit), amount - cashless - prepay);
  // With a total of 1000, card 6.00, prepaid 3.00 and credit 5.00, the parts are 600, 300 and 100,
  // as credit is cut to what is left, and cash is 0.
  const int64_t cash = std::max<int64_t>(0, amount - cashless - owed - prepay);
  Rec d = Rec::object();
  d["docTime"] = "";
  d["docNumber"] = u8_prefix(truthy(doc_number) ? py_str(doc_number) : "", 30);
  d["wsName"] = "";
  d["departmentName"] = u8_prefix(text_arg(dept, ""), 60);
  d["departmentCode"] = "";
  d["employeeName"] = u8_prefix(text_arg(cashier, "Kassir"), 60);
  d["amount"] = amount;
  d["currency"] = "AZN";
  d["items"] = items;
  d["payments"] = Rec{{"cashAmount", cash},
                      {"cashlessAmount", cashless},
                      {"creditAmount", owed},
                      {"bonusesAmount", 0},
                      {"prepaymentAmount", prepay}};
  d["fiscalID"] = "";
  d["printFooter"] = "";
  d["creditContract"] = "";
  // Present only when a parent document is given, while the other unused fields are sent as empty
  // strings.
  if (truthy(parent_fiscal)) d["parentDocID"] = parent_fiscal;
  d["prepayDocID"] = "";
  d["prepayDocNum"] = "";
  return d;
}

AzSmartClient::AzSmartClient(const std::string& ip, const Rec& port, const std::string& merchant, int timeout)
    : timeout_(timeout) {
  if (ip.empty()) throw FiscalError("Vergi kassasının IP ünvanı yazılmayıb (Parametrlər → Vergi kassası)");
  // Stripped before the test, so a merchant made of blanks is refused, and stray blanks never get
  // into the signature that body() computes.
  merchant_ = strip(merchant);
  if (merchant_.empty()) throw FiscalError("AzSmart: Merchant ID yazılmayıb (Parametrlər → Vergi kassası)");
  base_ = register_base(ip, port, AZS_PORT);
}

std::string AzSmartClient::body(const Rec& obj, const std::string& merchant) {
  const std::string data = base64_encode(to_json(obj, JsonStyle{.compact = true}));
  // The signature covers the base64 text with the merchant appended, before "=" is escaped. What
  // gets encoded is the 40-character hex form of the hash, not its raw bytes.
  const std::string sign = base64_encode(sha1_hex(data + merchant));
  return "data=" + replace_all(data, "=", "%3D") + "&sign=" + replace_all(sign, "=", "%3D");
}

Rec AzSmartClient::_post(const std::string& path, const Rec& obj, bool raise_err) {
  const std::string url = base_ + path;
  const RegisterAnswer a = register_post(url, {{"Content-type", "application/json"}}, body(obj, merchant_), timeout_,
                                         "aparat qoşulmanı rədd etdi — AzSmart proqramı açıq deyil və ya port səhvdir (8008)");
  const Rec res = answer_object(a, first_line(a.text));
  status_ = a.status;
  // Cleared on every request, so an error from an earlier one cannot be taken for this one's.
  error_.clear();
  // Case does not matter, and an answer without a status counts as a failure.
  if (lower(py_str(res.value("status", Rec("")))) != "success") {
    error_ = error_text(res, a, {"message", "error"});
    // The contains() test must come first: [] on a const object requires the key to exist.
    if (res.contains("code") && !res["code"].is_null()) error_ += " (kod " + register_text(py_str(res["code"])) + ")";
  }
  // With raise_err false the error stays in error_ and the answer is still returned, which
  // document() needs.
  if (raise_err && !error_.empty()) throw FiscalError(error_);
  return res;
}

Rec AzSmartClient::open_shift(const Rec& cashier) {
  // A cashier that is not text is converted here, where azs_doc() would refuse it.
  return _post("/Open_shift", Rec{{"employeeName", truthy(cashier) ? py_str(cashier) : "Kassir"}});
}

Rec AzSmartClient::close_shift(const Rec& cashier) {
  return _post("/Close_shift", Rec{{"employeeName", truthy(cashier) ? py_str(cashier) : "Kassir"}});
}

// Sends the document and, when the register complains about the shift, opens one and sends it once
// more. The second call passes retry_shift as false, so there is never a third attempt.
DocResult AzSmartClient::document(const Rec& params, bool refund, bool retry_shift) {
  auto text = [&](const Rec& res, const char* k) {
    const Rec v = res.value(k, Rec());
    return truthy(v) ? py_str(v) : std::string();
  };
  Rec res;
  try {
    // Does not raise by itself: an answer may carry both an error and a fiscal ID, and with an ID
    // the document counts as made.
    res = _post(refund ? "/Refund" : "/Sale", params, false);
    // The document's fiscal ID: the register holds it, whatever error comes beside it.
    if (!error_.empty() && text(res, "fiscalID").empty()) throw FiscalError(error_);
  } catch (const LostAnswerError&) {
    // Placed ahead of the FiscalError handler so that a lost answer never leads to the document
    // being sent a second time.
    throw;
  } catch (const FiscalError& e) {
    // Only a message about the shift leads to a retry. One that also says "already" is passed on,
    // since opening a shift would not help.
    if (!retry_shift || !has_any(e.what(), {"shift", "növbə"}) || has_any(e.what(), {"already"})) throw;
    before_document([&] { return open_shift(params.is_object() ? params.value("employeeName", Rec()) : Rec()); });
    DocResult again = document(params, refund, false);
    again.opened_shift = true;
    return again;
  }
  const std::string id = text(res, "fiscalID");
  if (id.empty()) bad_answer(status_, "Vergi kassası fiskal ID qaytarmadı: " + register_text(to_json(res)));
  std::string no = text(res, "fiscalNum");
  if (no.empty()) no = text(res, "documentID");
  // error_ can still hold text here, when the register reported a problem beside a valid ID; it
  // goes to the caller with the result.
  return DocResult{id, id, no, error_};
}

// Checks the connection by really opening a shift, so a successful test leaves it open. A refusal
// with "already" proves the register answers and counts as success too.
std::string AzSmartClient::test() {
  try {
    open_shift();
    return "Qoşuldu — növbə açıldı";
  } catch (const FiscalError& e) {
    if (has_any(e.what(), {"already"})) return "Qoşuldu — növbə artıq açıqdır";
    throw;
  }
}

}  // namespace zp::fiscal
