// The back-office command object: one per program, built by the application
// with the database and the sale engine's shift hook. Every "adm_" operation
// reaches a handler through `handle` and one name table; each handler file
// fills the table from a function of its own (zp_admin_handlers.h).
// Handlers take the request object and the logged-in user record, give a
// JSON-ready value and refuse with AdminError.
// The database must outlive the object.
#pragma once
#include <functional>
#include <string>
#include <unordered_map>

#include "backoffice/admin_core.h"
#include "backoffice/zp_admin2.h"
#include "backoffice/zp_catalogue.h"
#include "backoffice/zp_firms.h"
#include "backoffice/zp_money.h"
#include "backoffice/zp_transfer.h"

namespace zp {

using AdminHandler = std::function<Rec(Admin&, const Rec& d, const Rec& user)>;

// Handler name ("h_" + the operation name after "adm_") -> handler.
class AdminTable {
 public:
  // Raises std::logic_error for a name already taken.
  void add(const std::string& name, AdminHandler fn);
  // The handler of the name, or null.
  const AdminHandler* find(const std::string& name) const;

 private:
  std::unordered_map<std::string, AdminHandler> map_;
};

// Opens a written file with the desktop's program for its type; false when
// it could not.
using FileOpener = std::function<bool(const std::string& path)>;

class Admin final : public MoneyMixin, public FirmsMixin, public AdminExt, public CatalogueMixin, public TransferMixin {
 public:
  // Fills the name table; a name registered twice fails here, at start.
  explicit Admin(DataStore& store, InShift in_shift = {}, FileOpener open_file = {});

  // Opens each spreadsheet export once it is saved; the desktop's own
  // opener (platform/files.h) unless the constructor was given another.
  FileOpener open_file;

  Admin& self() override { return *this; }

  // Calls "h_" + name[4:] with the request (an empty value becomes {}) and
  // the user; "Naməlum əmr" when there is no such handler.
  Rec handle(const std::string& name, const Rec& d, const Rec& user);

  // ---- stock documents (zp_admin_docs.cpp, zp_admin_post.cpp)
  // {list, title}: documents of `kind` by date, supplier and status, newest first.
  Rec h_docs(const Rec& d, const Rec& user);
  // The document card of `id`: {doc, items, title}.
  Rec h_doc(const Rec& d, const Rec& user);
  // Saves a new draft or replaces a draft's lines; gives its card.
  Rec h_doc_save(const Rec& d, const Rec& user);
  // Posts a draft (saving the request first when it carries `items`).
  Rec h_doc_post(const Rec& d, const Rec& user);
  // Deletes a draft; {ok: true}.
  Rec h_doc_delete(const Rec& d, const Rec& user);

 private:
  AdminTable table_;
};

}  // namespace zp
