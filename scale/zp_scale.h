// The scale service: the catalogue's weighed goods as PLU items, and their
// way into label scales (DIGI through its transfer program, Rongta through
// the vendor's library) or into a file for loading by hand. One object for
// the whole process; it reads settings and catalogue afresh at every call.
// The database must outlive it.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"
#include "scale/digi_scale.h"

namespace zp {

class DataStore;

// A refusal before any work starts, with its message for the user.
ZP_DEFINE_ERROR(ScaleError);

// Brand key and the name the screen shows, in the order of the choices.
extern const std::vector<std::pair<std::string, std::string>> BRANDS;
// The names of the files save_file writes: Rongta's, DIGI's, any other's.
inline constexpr const char* SCALE_FILES[] = {"PLU.csv", "sm99f25.dat", "Terezi_PLU.xlsx"};
// Fields 7..21 of a Rongta PLU.csv line; {pre} is the barcode prefix.
inline constexpr const char* RONGTA_TAIL = "4,{pre},0,000,15,0,0,000,0,1,0,0,0,0,4";

// A name in Latin letters for scales: the 14 Azerbaijani letters to their
// Latin ones, any other character outside 32..126 to a blank, trimmed.
std::string latin_name(const std::string& name);

// The classic inet_aton reading of the whole text (one to four parts,
// decimal, octal or hex); false when anything is left over.
bool ipv4_text(const std::string& ip);

// The Rongta upload of the label module: (items, ip, vendor folder) -> (ok, message).
using DirectUpload = std::function<Outcome(const Rec& items, const std::string& ip, const std::string& sdk_dir)>;

// Outside things the service reaches; defaults are the system's.
struct ScaleTools {
  std::string hosts;        // the hosts file; platform::hosts_path() when empty
  std::string ping = "ping";
  std::string local_base;   // base of the per-user "Dorvane" folder; LOCALAPPDATA or home when empty
  int digi_port_base = digi::PORT_BASE;
  std::chrono::milliseconds digi_limit{300000};
};

class Scale {
 public:
  explicit Scale(DataStore& store, const std::string& app_dir = "", ScaleTools tools = {});

  DataStore& store;
  const std::string app_dir;
  ScaleTools tools;
  // The Rongta upload; empty when the label module did not give one.
  DirectUpload direct_upload;

  // The weight-barcode prefix from `scale_prefixes` ("22" preferred).
  std::string prefix() const;
  // `scale_brand` when it is a key of BRANDS exactly, else "rongta".
  std::string brand() const;
  // The PLU items sorted by PLU, and the names of weighed goods without a usable PLU.
  std::pair<Rec, Rec> items() const;
  // The scale screen's data.
  Rec info() const;
  // The weight barcode of a PLU with zero weight (the back office's rule).
  std::string _ean(const Rec& plu) const;

  // Loads every PLU item into the scale of the brand (zp_scale_send.cpp).
  Rec send(const Rec& brand = nullptr, const Rec& ip = nullptr);
  // One ping, then the scale ports 5001, 5002, 2001, 2099, 80.
  Outcome reachable(const Rec& ip, double timeout = 1.2) const;
  // Writes the DIGI hosts entry for address and network number.
  Rec hosts_fix(const Rec& ip, const Rec& n);

  // Files for loading by hand (zp_scale_files.cpp).
  std::string rongta_csv(const Rec* items = nullptr) const;
  Rec save_file(const std::string& out_dir, const Rec& brand = nullptr);

 private:
  friend struct ScaleProbe;
  // The vendor's library folder: `scale_sdk_dir` when it exists, else app_dir/terezi_sdk.
  std::string _sdk_dir() const;
  std::string _hosts() const;
};

// The folder of the running program.
std::string _app_dir();

}  // namespace zp
