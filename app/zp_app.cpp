#include "app/zp_app.h"

#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>

#include "app/ops_util.h"
#include "app/vuvov.h"
#include "app/zp_app_ops.h"
#include "backoffice/zp_admin.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "maintenance/zp_backup.h"
#include "maintenance/zp_service.h"
#include "mobile/zp_mobile.h"
#include "node/zp_node.h"
#include "node/zp_vuvov.h"
#include "onec/zp_1c.h"
#include "online/zp_bonus.h"
#include "online/zp_update.h"
#include "platform/files.h"
#include "platform/machine_id.h"
#include "platform/browser.h"
#include "platform/processes.h"
#include "print/labels_rongta.h"
#include "remote/zp_remote.h"
#include "sale/zp_logic.h"
#include "scale/zp_scale.h"
#include "store/disk_room.h"
#include "store/zp_store.h"


namespace zp {

const std::vector<std::string> PUBLIC_META = {
    "onec_enabled", "scale_brand", "scale_ip", "scale_sdk_dir", "onec_lock", "label_mode", "debt_on",
    "show_stock", "label_printer", "label_lang", "label_w", "label_h", "label_gap", "label_kind", "a4_printer",
    "a4_size", "shop_name", "shop_address", "shop_voen", "theme", "accent", "font_size", "onec_mode", "onec_dir",
    "onec_auto_min", "scale_prefixes", "scale_code_len", "scale_weight_len", "printer", "receipt_cols",
    "receipt_charset", "receipt_feed", "drawer", "receipt_footer", "receipt_header", "receipt_qr",
    "receipt_qr_text", "receipt_show_cashier", "receipt_show_barcode", "receipt_logo_w", "shop_phone",
    "max_discount", "admin_for_refund", "kassir_quick", "admin_for_delete", "fiscal_on", "fiscal_type",
    "fiscal_ip", "fiscal_port", "fiscal_user", "fiscal_pass", "fiscal_vat", "fiscal_own_receipt",
    "fiscal_merchant", "fiscal_tax", "fiscal_vtype", "ask_print", "space_action", "cart_color",
    "bonus_pct", "bonus_min", "bonus_web", "bonus_web_msg", "bonus_list", "receipt_app_ad",
};

const std::vector<std::string> FEATURES = {"feat_onec", "feat_fiscal"};

const std::vector<std::string> ADMIN_ONLY = {
    "refund_pin_set", "scale_check",  "scale_send",  "scale_hosts_fix", "scale_file",
    "update_check",   "update_start", "update_cancel", "settings_save", "users",
    "user_save",      "fiscal_test",  "onec_import", "customer_bonus_pct", "rights_save",
    "fiscal_settle",
};

// `mobile_pair` is not here: the pairing refuses an extra till with its own text.
const std::vector<std::string> VUVOV_REFUSED = {
    "users",      "user_save",          "rights_save", "refund_pin_set", "onec_import", "receipt_logo",
    "customer_bonus_pct", "vat_set", "bonus_web_send", "mobile_revoke",
};

const std::vector<std::string> ADMIN_GROUP = {
    "bonus_web_state", "bonus_web_send", "vat_groups", "vat_find", "vat_set", "mobile_state", "mobile_pair",
    "mobile_revoke",
};

// ---- sessions

void Sessions::put(const std::string& token, User user) {
  std::lock_guard lk(mu_);
  map_[token] = std::move(user);
}

User Sessions::find(const std::string& token) const {
  std::lock_guard lk(mu_);
  auto it = map_.find(token);
  return it == map_.end() ? nullptr : it->second;
}

void Sessions::drop(const User& user) {
  std::lock_guard lk(mu_);
  std::erase_if(map_, [&](const auto& kv) { return kv.second == user; });
}

void Sessions::drop_id(const Rec& id) {
  std::lock_guard lk(mu_);
  std::erase_if(map_, [&](const auto& kv) {
    return kv.second && kv.second->is_object() && kv.second->contains("id") && kv.second->value("id", Rec()) == id;
  });
}

void Sessions::erase(const std::string& token) {
  std::lock_guard lk(mu_);
  map_.erase(token);
}

size_t Sessions::size() const {
  std::lock_guard lk(mu_);
  return map_.size();
}

// ---- operations table

void ApiTable::add(OpDef op) {
  for (const auto& o : ops_)
    if (o.group == op.group && o.name == op.name && o.prefix == op.prefix)
      throw std::logic_error("API operation registered twice: " + op.name);
  ops_.push_back(std::move(op));
}

const OpDef* ApiTable::find(OpGroup group, const std::string& name) const {
  const OpDef* best = nullptr;
  for (const auto& o : ops_) {
    if (o.group != group) continue;
    if (!o.prefix) {
      if (o.name == name) return &o;
    } else if (starts_with(name, o.name) && (!best || o.name.size() > best->name.size())) {
      best = &o;
    }
  }
  return best;
}

// ---- request fields

Rec field(const Rec& data, const char* key, const Rec& dflt) {
  if (!data.is_object())
    throw ValueError(std::string("Sorğu JSON obyekti deyil, sahəsi oxunmur: ") + key);
  auto it = data.find(key);
  return it == data.end() ? dflt : *it;
}

std::string field_text(const Rec& data, const char* key) {
  Rec v = field(data, key);
  return truthy(v) ? py_str(v) : std::string();
}

// ---- link opener

LinkOpener default_link_opener() {
  return [](const std::string& url) { platform::open_link(url); };
}

// ---- the application object

App::App(DataStore& store_, Vuvov& vuvov_, std::string web_dir_, LinkOpener open_link, OneCSync* sync_,
         PinThrottle::Clock pin_clock, Clocks clocks_)
    : store(store_),
      vuvov(vuvov_),
      own_sync_(sync_ ? nullptr : std::make_unique<OneCSync>(store_)),
      sync(sync_ ? *sync_ : *own_sync_),
      exit_process([](int status) { platform::end_process(status); }),
      web_dir(std::move(web_dir_)), pins(std::move(pin_clock)), clocks(std::move(clocks_)),
      last_seen(clocks.steady()),
      open_link_(std::move(open_link)) {
  if (!open_link_) open_link_ = [](const std::string&) {};
  pins.on_slowdown = [this] {
    ops_util::best_effort("pin log", [&] {
      store.log("PIN", std::to_string(PinThrottle::FREE_FAILURES) +
                           " dəfə ardıcıl səhv PIN yazıldı — növbəti yoxlamalar gecikdirilir");
    });
  };
  register_all_ops(ops_);
  _make_services();
  _clear_leftovers();
  _install_lookups();
  _start_roles();
}

// Services are stopped in the reverse order of their start (each service's
// own stop() joins its loop); nothing runs once the object is gone.
App::~App() {
  reserve_watch_.reset();
  _stop_clean_up(true);
  // Remote help goes first: its threads write to the database.
  {
    std::lock_guard lk(remote_mu_);
    remote_.reset();
  }
  vuvov.node_fetch = nullptr;
  vuvov.node_product = nullptr;
  vuvov.node_customer = nullptr;
  if (node) node->stop();
  if (node_main) node_main->stop();
  if (mobile) mobile->stop();
  if (bonus) bonus->stop();
  if (upd) upd->stop();
  if (bk_loop) bk_loop->stop();
}

// The long-lived services the API needs, in this order, each made from the
// ones before it:
//   adm    = Admin(store, vuvov); adm.backup = bk (set after bk is made)
//   remote = none until the first remote-help request
//   svc    = Service(store, machine id function)
//   bk     = Backup(store); then the automatic-backup loop: once, 20 s after
//            start, bk.auto("auto")
//   upd    = Updater(store, VERSION, bk); set_upd_pending(upd.take_pending());
//            upd.loop() unless ZP_NO_PING
//   bonus  = BonusWeb(store, machine id function, VERSION); bonus.start()
//            unless ZP_NO_PING
//   mobile = MobileBridge(store, vuvov, adm); mobile.start() unless ZP_NO_PING is set
//            while ZP_BRIDGE_URL is not
//   scale  = Scale(store, vuvov.data_dir or none)
//   node_main = Main(store, api); node = zp_node::Vuvov(store) (sets store.node_base)
void App::_make_services() {
  adm = std::make_unique<Admin>(store, [this](const std::string& cashier, const auto& write) {
    vuvov.in_shift(cashier, [&](const Rec& shift) { write(shift); });
  });
  svc = std::make_unique<Service>(store, [] { return platform::machine_id(); });
  bk = std::make_unique<Backup>(store, [this](int status) {
    end_clean_up();
    // The restore holds the database until the process ends: what is under
    // way cannot finish, and the calls after its answer were refused.
    end_sends(false);
    exit_process(status);
    in_flight.open();  // a test's exit returns, and its calls go on
  });
  bk->calls = &in_flight;
  adm->backup = bk.get();
  bk_loop = std::make_unique<BackupLoop>(*bk);
  bk_loop->start();
  shift_backup = [this] { bk_loop->shift(); };
  UpdaterConfig uc;
  uc.exit = [this](int status) {
    end_clean_up();
    before_end();
    exit_process(status);
  };
  uc.work = &in_flight;
  upd = std::make_unique<Updater>(
      store, VERSION, [this](const std::string& kind) { return backup_make(kind); }, std::move(uc));
  set_upd_pending(upd->take_pending());
  reserve_watch_ = std::make_unique<ReserveWatch>([u = upd.get()] { u->release_kept_parts(); });
  if (!env_set("ZP_NO_PING")) upd->loop();
  bonus = std::make_unique<BonusWeb>(store, [] { return platform::machine_id(); }, VERSION);
  if (!env_set("ZP_NO_PING")) bonus->start();
  mobile = std::make_unique<mobile::MobileBridge>(store, vuvov, *adm);
  if (!(env_set("ZP_NO_PING") && !env_set("ZP_BRIDGE_URL"))) mobile->start();
  scale = std::make_unique<Scale>(store, vuvov.data_dir);
  scale->direct_upload = [this](const Rec& items, const std::string& ip, const std::string& sdk_dir) {
    RongtaRun run;
    run.db_path = store.path;
    return scale_direct_upload(items, ip, sdk_dir, run);
  };
  node_main = std::make_unique<Main>(store, api_entry());
  if (!backup_make) backup_make = [this](const std::string& kind) { return bk->make(kind); };
  zp_node::VuvovConfig vc;
  vc.backup = [this](const std::string& kind) { return backup_make(kind); };
  node = std::make_unique<zp_node::Vuvov>(store, std::move(vc));
  sync_kick = [this] { node->kick(); };
}

// The sale engine's extra-till look-ups: each asks the centre only while
// this computer is an extra till and gives nothing otherwise.
void App::_install_lookups() {
  vuvov.node_fetch = [this](int64_t no) { return is_vuvov() && node->fetch_sale(no); };
  vuvov.node_product = [this](const std::string& q) -> std::optional<Rec> {
    if (!is_vuvov()) return std::nullopt;
    return node->fetch_product(q);
  };
  vuvov.node_customer = [this](const std::string& q) {
    if (is_vuvov()) node->fetch_customer(q);
  };
}

// Remote help's data folder is the engine's, else the program's own folder.
Remote& App::remote() {
  std::lock_guard lk(remote_mu_);
  if (!remote_) {
    const std::string dir = vuvov.data_dir.empty() ? base_dir("") : vuvov.data_dir;
    remote_ = make_remote ? make_remote(store, dir) : std::make_unique<Remote>(store, dir);
  }
  return *remote_;
}

// By `node_role`, compared exactly: "main" installs the change triggers and
// starts the centre; "vuvov" starts the extra till's sync; anything else
// starts neither.
void App::_start_roles() {
  const NodeRole r = role(store);
  if (r == NodeRole::main) {
    node_main->install_triggers();
    node_main->start();
  } else if (r == NodeRole::vuvov) {
    node->start();
  }
}

void App::touch() { last_seen.store(clocks.steady()); }

bool App::is_vuvov() const { return role(store) == NodeRole::vuvov; }

// The centre's overview on a centre, the extra till's status on an extra
// till, and a lone till's answer otherwise.
Rec App::node_state() const {
  const NodeRole r = role(store);
  if (r == NodeRole::main) return node_main->state();
  if (r == NodeRole::vuvov) return node->status();
  return Rec{{"role", stored(NodeRole::lone)}};
}

void App::set_upd_pending(std::optional<Rec> note) {
  std::lock_guard lk(upd_mu_);
  upd_pending_ = std::move(note);
}

Rec App::_take_updated(const User& user) {
  std::lock_guard lk(upd_mu_);
  if (!upd_pending_ || upd_pending_->is_null() || upd_pending_->empty()) return nullptr;
  if (!user || !user->is_object() || user->value("role", Rec()) != "admin") return nullptr;
  Rec note = std::move(*upd_pending_);
  upd_pending_.reset();
  return note;
}

bool App::env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace zp
