// The phone bridge: links the maker's phone app to this shop's database
// through the bridge service. One per application; it holds the database, the
// sale engine and the back office (which must outlive it) and runs one background loop ("zp-mobile") that
// pulls the phones' messages, answers them and pushes snapshots. The screen
// pairs and unpairs phones and reads the state from request threads.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "core/rec.h"
#include "mobile/bridge_client.h"
#include "mobile/handler.h"

namespace zp {
class Admin;
class DataStore;
class Vuvov;
}

namespace zp::mobile {

// The bridge service's default address.
extern const std::string BRIDGE_URL;

struct BridgeOptions {
  std::string url;  // empty: ZP_BRIDGE_URL when set, else BRIDGE_URL
  // Wall-clock seconds since 1970, for the times the service and the phones
  // share; tests drive the loop with their own.
  std::function<double()> clock;
  // Steady-clock seconds, for the loop's periods (the steady clock when empty).
  std::function<double()> steady;
  PostOptions post;
  double reply_pause = 1.5;  // between the two attempts at one reply
};

// Shop id, access key, 32-byte message key.
using Creds = std::tuple<std::string, std::string, std::string>;

class MobileBridge {
 public:
  MobileBridge(DataStore& store, Vuvov& vuvov, Admin& adm, BridgeOptions opt = {});
  ~MobileBridge();
  MobileBridge(const MobileBridge&) = delete;
  MobileBridge& operator=(const MobileBridge&) = delete;

  DataStore& store;
  const std::string url;
  Handler h;

  // False on an extra till.
  bool enabled();
  // The shop's registration; registers when any part is missing.
  Creds creds();

  // A one-time pairing code for the user: gives the QR text. BridgeError.
  std::string new_pair(const Rec& uid);
  // Unpairs the phone here whatever the service says; then raises its error.
  void revoke(const std::string& dev);
  // What the settings screen shows (mobile_state).
  Rec state();

  // Starts the loop when the shop has a phone or a pending code.
  void start();
  // Ends the loop: wakes it, aborts a call in flight, joins.
  void stop();
  // Every snapshot goes out again at the next cycle.
  void push_now();

  // One cycle of the loop (pull and push checks when due); tests call it
  // with their clock instead of running the thread.
  void cycle();
  void tick_pull();
  void tick_push();

 private:
  friend struct MobileBridgeProbe;
  // A service operation with the shop's credentials; `fields` in order. A
  // "gone" answer registers anew and repeats once. BridgeError unless ok.
  Rec _pc(const std::string& op, const Rec& fields = Rec::object());
  void _push(const std::string& kind, const Rec& obj);
  void _loop();
  double _now() const { return clock_(); }
  double _steady() const { return steady_(); }
  void _forget_pushes();
  void _set_error(const std::string& e);
  // Pauses the thread for `s` seconds unless stopping.
  void _pause(double s);

  std::function<double()> clock_;
  std::function<double()> steady_;
  PostOptions post_;
  double reply_pause_;

  std::mutex creds_mu_;  // one registration at a time
  std::mutex devs_mu_;   // each read-change-write of mb_devs / mb_pairs
  std::mutex lock_;      // the loop's cycle lock

  mutable std::mutex state_mu_;  // the fields below
  std::string last_error_;
  double last_ok_ = 0;
  Rec devs_online_ = Rec::array();
  double phone_seen_ = 0;
  std::map<std::string, std::string> sig_;
  std::map<std::string, double> pushed_;  // kind -> steady time of its last push

  double next_pull_ = 0, next_push_ = 0;  // steady times; loop thread only

  std::mutex th_mu_;
  std::thread th_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool wake_ = false;
};

// "data:image/png;base64," and a PNG of the text's QR code (level M, quiet
// zone 2 modules, `box` pixels a module).
std::string qr_png(const std::string& text, int box = 8);

}  // namespace zp::mobile
