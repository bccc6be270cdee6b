/*
 * Routes back-office operations to their handlers and keeps the checks those handlers share. The
 * constructor fills the name table once through register_admin_handlers; handle then finds the
 * handler and passes it the Admin object, through which it reaches the store. Document kinds and
 * their titles come from one list, so validation, card titles and log texts agree.
 */
#include "backoffice/zp_admin.h"

#include <stdexcept>

#include "backoffice/zp_admin_handlers.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/files.h"
#include "rights/zp_rights.h"
#include "store/zp_store.h"

namespace zp {

const std::vector<std::pair<std::string, std::string>>& KINDS() {
  static const std::vector<std::pair<std::string, std::string>> k = {
      {"receipt", "Mal qəbulu"},
      {"count", "Sayım"},
      {"writeoff", "Silinmə"},
      {"return", "Firmaya qaytarma"},
  };
  return k;
}

std::string kind_title(const std::string& kind) {
  for (const auto& [k, t] : KINDS())
    if (k == kind) return t;
  return "";
}

bool is_kind(const Rec& kind) { return kind.is_string() && !kind_title(kind.get<std::string>()).empty(); }

// Meant for use after a commit: an error at that point would look like a failed save, and
// repeating a new document would store it twice. Only DbError becomes a warning; other exceptions
// pass through.
Rec read_after_stored(const std::function<Rec()>& read, Rec stored) {
  try {
    return read();
  } catch (const DbError& e) {
    stored["warnings"] = Rec::array({"Yadda saxlanıldı, amma təzədən oxunmadı: " + disk_failure_text(e)});
    return stored;
  }
}

// ---- shared state

AdminCore::AdminCore(DataStore& store_, InShift in_shift_) : store(store_), in_shift(std::move(in_shift_)) {}

bool AdminCore::onec_on() const {
  return !strip(store.meta("onec_dir", "")).empty() && store.meta("onec_enabled", "0") == "1" &&
         store.meta("onec_lock", "0") == "1";
}

void AdminCore::_need_standalone() const {
  if (onec_on()) throw AdminError("Anbar 1C-dən idarə olunur (Parametrlər → 1C)");
}

// Admins pass without a rights lookup; every other role is measured by the operator's right to the
// section.
void AdminCore::_need_section(const Rec& user, const std::string& section) const {
  if (_get(user, "role") != "admin" && zp_rights::right(store, "operator", section) != "1")
    throw AdminError("Bu bölmə üçün icazəniz yoxdur");
}

// ---- the name table

void AdminTable::add(const std::string& name, AdminHandler fn) {
  // emplace leaves the first handler in place when the name is taken, so a duplicate is reported
  // and replaces nothing.
  if (!map_.emplace(name, std::move(fn)).second)
    throw std::logic_error("back-office handler registered twice: " + name);
}

const AdminHandler* AdminTable::find(const std::string& name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : &it->second;
}

void register_admin_handlers(AdminTable& t) {
  register_doc_handlers(t);
  register_firms_handlers(t);
  register_supplier_handlers(t);
  register_catalogue_handlers(t);
  register_catalogue_codes_handlers(t);
  register_customer_handlers(t);
  register_money_handlers(t);
  register_label_handlers(t);
  register_import_handlers(t);
  register_transfer_handlers(t);
  register_label_form_handlers(t);
  register_report_handlers(t);
}

// ---- the object

Admin::Admin(DataStore& store_, InShift in_shift_, FileOpener open_file_)
    : AdminCore(store_, std::move(in_shift_)),
      open_file(open_file_ ? std::move(open_file_) : FileOpener(platform::open_with_shell)) {
  register_admin_handlers(table_);
}

Rec Admin::handle(const std::string& name, const Rec& d, const Rec& user) {
  // "adm_doc_save" becomes "h_doc_save". The first four characters are dropped without being
  // compared, and a name of four or fewer looks up the bare "h_".
  const AdminHandler* fn = table_.find("h_" + (name.size() > 4 ? name.substr(4) : std::string()));
  if (!fn) throw AdminError("Naməlum əmr");
  return (*fn)(*this, truthy(d) ? d : Rec::object(), user);
}

}  // namespace zp
