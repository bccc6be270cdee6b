// What every handler group of the back office shares: the database, the sale
// engine's shift hook, the backup service, the 1C-mode test, and the table of
// stock-document kinds. The groups (MoneyMixin, FirmsMixin, AdminExt, ...)
// derive from AdminCore virtually, so the one Admin object holds one copy;
// the groups stay abstract and only Admin constructs the state.
// The database must outlive the object.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backoffice/admin_readers.h"
#include "core/rec.h"

namespace zp {

class Admin;
class Backup;
class DataStore;

// Stock-document kinds and their titles, in the screen's order.
const std::vector<std::pair<std::string, std::string>>& KINDS();
// Title of a kind; "" for a kind that is not in KINDS.
std::string kind_title(const std::string& kind);
// True for a text that is a key of KINDS.
bool is_kind(const Rec& kind);

// What an answer shows of a change once it is stored, as `read` gives it.
// A read that fails then on the disk (it may have to roll back another
// writer's failed commit, on a disk that fails it too) gives `stored` with
// a warning: the change is never answered as failed.
Rec read_after_stored(const std::function<Rec()>& read, Rec stored);

class AdminCore {
 public:
  // Runs `write` with the open shift, opening one under the cashier's name
  // when none is open, and keeps a shift close out until `write` returns:
  // the sale engine's in_shift, installed by the application.
  using InShift =
      std::function<void(const std::string& cashier, const std::function<void(const Rec& shift)>& write)>;

  virtual ~AdminCore() = default;
  AdminCore(const AdminCore&) = delete;
  AdminCore& operator=(const AdminCore&) = delete;

  DataStore& store;
  // Empty without a sale engine: drawer operations then use whatever shift
  // is open, or none.
  InShift in_shift;
  // The backup service, set by the application right after it builds it;
  // null until then. Handlers test it before use.
  Backup* backup = nullptr;

  // The whole back-office object, for a group that needs another group's work.
  virtual Admin& self() = 0;

  // 1C keeps the stock: the 1C folder is set (not blank), the link is on
  // and told to keep the stock. Read afresh every time.
  bool onec_on() const;

 protected:
  // Refuses a change of catalogue or stock while 1C keeps the stock.
  void _need_standalone() const;
  // Refuses, with the screen's rights message, a user who is no admin when
  // the operator's `section` right is not "1": for work that reaches past
  // the section the request itself belongs to.
  void _need_section(const Rec& user, const std::string& section) const;
  AdminCore(DataStore& store, InShift in_shift);
};

}  // namespace zp
