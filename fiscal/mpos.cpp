/*
 * Builds the sale and refund documents for the Mpos register and exchanges them with the device as
 * JSON. Fiscal sale lines become register lines with a unit price. The document sum is then taken
 * from those rounded lines rather than from the sale's own total, and the payment parts are fitted
 * to it. MposClient sends such data through _post, which leaves the last answer's HTTP status and
 * error text in status_ and error_, where document reads them straight afterwards. A document
 * refused over the shift leads to one attempt to open it and one repeat; a lost answer is never
 * followed by a repeat.
 */
#include "fiscal/mpos.h"

#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "fiscal/fiscal_doc.h"

namespace zp::fiscal {

namespace {

// The text of `code`; "" when there is none.
std::string code_text(const Rec& res) { return res.contains("code") ? py_str(res["code"]) : ""; }

}  // namespace

// The order matters: the line amount is fixed from the sale quantity first, and only then may the
// fiscal quantity replace q, so the unit price is the same amount spread over other units. With
// net 10, quantity 1 and fiscal qty 3 the price is 3.3333. Two decimals would give 9.99, off by
// 0.01, so the four decimals stay and the line comes back to 10.
Rec mpos_items(const Rec& items, int64_t vtype, std::optional<int64_t> vtype_free) {
  Rec out = Rec::array();
  for (const Rec& line : items) {
    double q = py_round(_num(line_field(line, "quantity")), 3);
    if (q <= 0) continue;
    const Rec& net = line_field(line, "net");
    const double amount = net.is_null() ? _money(_num(line_field(line, "price")) * q) : _r2(net);
    const Rec& fis = line_field(line, "fiscal");
    if (fis.is_object() && _num(fis.value("qty", Rec())) > 0) q = py_round(_num(fis["qty"]), 3);
    // A positive fiscal quantity below 0.0005 rounds to 0 above, hence the guard against dividing
    // by it.
    double p = q == 0 ? 0.0 : py_round(amount / q, 4);
    // Two decimals when they give the line amount back to within half a qəpik.
    if (std::fabs(py_round(p, 2) * q - amount) < 0.005) p = py_round(p, 2);
    const Rec& name = line_field(line, "name");
    out.push_back(Rec{{"name", truthy(name) ? u8_prefix(py_str(name), 120) : "Mal"},
                      {"code", u8_prefix(line_code(line), 40)},
                      {"quantity", q},
                      {"salePrice", p},
                      {"vatType", vtype_free && vat_free(line) ? *vtype_free : vtype},
                      {"quantityType", 0}});
  }
  return out;
}

// Each line is brought to money before adding. The product is first rounded to four decimals, so
// binary noise from the multiplication does not reach _money.
double mpos_sum(const Rec& lines) {
  double s = 0.0;
  for (const Rec& l : lines) s += _money(py_round(l.at("salePrice").get<double>() * l.at("quantity").get<double>(), 4));
  return py_round(s, 2);
}

// Splits the sum in a fixed order: card, deposit, credit, and cash as what remains. Each part is
// capped by what the earlier ones left, so the four add up to the sum. With a sum of 20, card 5,
// prepaid 3, gift 2 and credit 4, the deposit is 5, the credit 4 and the cash 6.
Rec mpos_sale_data(const Rec& sale, int64_t vtype, std::optional<int64_t> vtype_free, double* sum) {
  auto get = [&](const char* k) { return sale.value(k, Rec()); };
  const Rec lines = mpos_items(truthy(get("items")) ? get("items") : Rec::array(), vtype, vtype_free);
  const double s = mpos_sum(lines);
  const Rec card_v = get("card_part");
  // Without a card_part the payment method decides between the whole sum and nothing; an explicit
  // 0 is kept as 0.
  double card = !card_v.is_null() ? _num(card_v) : (card_method(get("payment_method")) ? s : 0.0);
  card = std::min(_r2(card), s);
  const double deposit = std::min(_r2(_num(get("prepaid_part")) + _num(get("gift_part"))), py_round(s - card, 2));
  const double credit = std::min(_r2(get("credit_part")), py_round(s - card - deposit, 2));
  const double cash = py_round(s - card - deposit - credit, 2);
  if (sum) *sum = s;
  return Rec{{"cashPayment", cash},
             {"cardPayment", card},
             {"items", lines},
             {"bonusPayment", 0},
             {"depositPayment", deposit},
             {"creditPayment", credit},
             {"ClientName", ""},
             {"clientTotalBonus", 0},
             {"clientEarnedBonus", 0},
             {"clientBonusCardNumber", ""},
             {"cashierName", cashier_name(get("cashier"))},
             {"currency", "AZN"}};
}

// Same capping as for a sale, without a deposit: for lines worth 10 with card 4 and credit 8, the
// credit is cut to 6 and the cash is 0.
Rec mpos_refund_data(const Rec& parent_long_id, const Rec& lines, double card_in, double credit_in,
                     const std::string& cashier) {
  const double s = mpos_sum(lines);
  const double card = std::min(_r2(card_in), s);
  const double credit = std::min(_r2(credit_in), py_round(s - card, 2));
  return Rec{{"parentDocumentId", parent_long_id},
             {"items", lines},
             {"isManual", false},
             {"moneyBackType", 0},
             {"cashPayment", py_round(s - card - credit, 2)},
             {"cardPayment", card},
             {"bonusPayment", 0},
             {"creditPayment", credit},
             {"ClientName", ""},
             {"clientTotalBonus", 0},
             {"clientEarnedBonus", 0},
             {"clientBonusCardNumber", 0},
             {"cashierName", cashier_name(Rec(cashier))},
             {"note", ""},
             {"currency", "AZN"}};
}

MposClient::MposClient(const std::string& ip, const Rec& port, const std::string& user, const std::string& password,
                       int timeout)
    : timeout_(timeout) {
  if (ip.empty()) throw FiscalError("Vergi kassasının IP ünvanı yazılmayıb (Parametrlər → Vergi kassası)");
  url_ = register_base(ip, port, MPOS_PORT) + "/api/v2/orders/checkout";
  // An empty name passed in gets the same default as an omitted one.
  user_ = user.empty() ? "kassir" : user;
  password_ = password;
}

// The members are set only once the answer has been read as an object; when the request or the
// reading throws, they still describe the previous answer.
Rec MposClient::_post(const std::string& operation, const std::optional<Rec>& data, bool raise_err) {
  Rec rq{{"operation", operation}, {"username", user_}, {"password", password_}};
  if (data) rq["data"] = *data;
  const RegisterAnswer a =
      register_post(url_, {{"Content-Type", "application/json; charset=utf-8"}, {"User-Agent", "Dorvane"}}, to_json(rq),
                    timeout_, "aparat qoşulmanı rədd etdi — Mpos proqramı açıq deyil və ya port səhvdir (5544)");
  const Rec res = answer_object(a, a.text);
  const std::string code = code_text(res);
  status_ = a.status;
  error_.clear();
  // Only code 0 means success. An answer without a code gives an empty text here and therefore
  // counts as an error too.
  if (code != "0") error_ = error_text(res, a, {"message", "error", "msg"}) + " (kod " + register_text(code) + ")";
  if (raise_err && !error_.empty()) throw FiscalError(error_);
  return res;
}

Rec MposClient::open_shift() { return _post("openShift"); }
Rec MposClient::close_shift() { return _post("closeShift"); }

// Errors are not raised by _post here, because an answer may carry both an error and a document
// id. With an id the error becomes the result's warning; without one it is thrown inside the try,
// so the shift handling below sees it.
DocResult MposClient::document(const Rec& params, bool refund, bool retry_shift) {
  Rec d;
  auto text = [&](const char* k) {
    const Rec v = d.is_object() ? d.value(k, Rec()) : Rec();
    return truthy(v) ? py_str(v) : std::string();
  };
  Rec res;
  try {
    res = _post(refund ? "moneyBack" : "sale", params, false);
    d = res.value("data", Rec());
    // The document's id: the register holds it, whatever error comes beside it.
    if (!error_.empty() && text("document_id").empty()) throw FiscalError(error_);
  } catch (const LostAnswerError&) {
    // LostAnswerError is a FiscalError, so it must be caught first. Otherwise a lost document
    // could reach the repeat below and be registered twice.
    throw;
  } catch (const FiscalError& e) {
    // The repeated call passes retry_shift as false, so a second shift error ends here and the
    // recursion goes one level deep.
    if (!retry_shift || !has_any(e.what(), {"shift", "növbə", "смен"}) || has_any(e.what(), {"already"})) throw;
    bool opened = true;
    try {
      open_shift();
    } catch (const FiscalError&) {
      // The repeated document decides.
      opened = false;
    }
    DocResult again = document(params, refund, false);
    again.opened_shift = opened;
    return again;
  }
  const std::string id = text("document_id");
  // This stands outside the try on purpose: an answer with neither error nor id leaves the outcome
  // unknown unless the HTTP status is 400 or more, and must not start a repeat.
  if (id.empty()) bad_answer(status_, "Vergi kassası sənəd ID qaytarmadı: " + register_text(to_json(res)));
  std::string short_id = text("short_document_id");
  std::string no = text("document_number");
  if (no.empty()) no = text("shift_document_number");
  return DocResult{id, short_id.empty() ? id : short_id, no, error_};
}

// This really sends openShift, so a successful test leaves the shift open. A refused connection or
// an unreadable answer still throws.
std::string MposClient::test() {
  const Rec res = _post("openShift", std::nullopt, false);
  if (code_text(res) == "0") return "Qoşuldu — növbə açıldı";
  std::string m;
  for (const char* k : {"message", "error"})
    if (truthy(res.value(k, Rec()))) {
      m = register_text(py_str(res[k]));
      break;
    }
  return m.empty() ? "Qoşuldu — aparat cavab verdi" : "Qoşuldu — aparat cavab verdi: " + m;
}

}  // namespace zp::fiscal
