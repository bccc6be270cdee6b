// Service mode: a technician enters with this computer's service code (a
// keyed hash of the computer identifier), counts and finds records, and
// deletes chosen kinds of records, chosen goods or all working data, each
// deletion after a whole copy of the database file.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"

namespace zp {

class DataStore;

// A refusal with a ready message for the user.
ZP_DEFINE_ERROR(ServiceError);

namespace zp_service {

// "NNNN-NNNN" for a computer identifier: letter case and characters other
// than letters and digits do not matter.
std::string service_code(const std::string& machine);

// One kind of record the service mode counts and deletes.
struct DocKind {
  std::string key;
  std::string title;
  std::string count_sql;
  // Run in this order; a "?" is bound to the key.
  std::vector<std::string> delete_sql;
};
extern const std::vector<DocKind> DOCS;

}  // namespace zp_service

class Service {
 public:
  using MachineFn = std::function<std::string()>;
  // Steady-clock seconds, which the lock after wrong codes counts in; tests
  // pass their own.
  using Clock = std::function<double()>;

  Service(DataStore& store, MachineFn machine, Clock clock = {});

  DataStore& store;
  const MachineFn machine;

  // True for this computer's code (only its digits count); ServiceError for
  // a wrong code, and for every code for 60 s after five wrong ones.
  bool check(const Rec& code);
  int fails() const;
  double locked_until() const;

  // Counts: {machine, docs, groups, no_group, products, with_stock, onec}.
  Rec info();
  // At most 200 goods by folded name, main or extra barcode.
  std::vector<Rec> find(const Rec& q);
  // A whole copy "servis_<time>_[n_]<file name>" in the folder "backups"
  // beside the database; its full path.
  std::string backup();
  // {deleted, backup}
  Rec delete_docs(const Rec& keys, const std::string& user = "Servis");
  // scope "all", "group", "list", "stock", "stock_list": {msg, n, backup}
  Rec delete_products(const Rec& scope, const std::string& group = "", const Rec& codes = nullptr,
                      const std::string& user = "Servis");
  // {msg, backup}
  Rec delete_all(const std::string& user = "Servis");

 private:
  Clock clock_;
  mutable std::mutex mu_;
  int fails_ = 0;
  double locked_until_ = 0;
};

}  // namespace zp
