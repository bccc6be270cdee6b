// Sending the PLU list to the scale of the brand, the reachability check and
// the DIGI hosts entry.
#include <filesystem>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/net_tools.h"
#include "platform/processes.h"
#include "scale/zp_scale.h"
#include "store/zp_store.h"

namespace fs = std::filesystem;

namespace zp {

namespace {

// Takes a send request through to a result record: saved settings fill gaps in the arguments, the
// goods are read afresh, and the brand picks the path. One path finds the transfer program and the
// scale's number before calling digi::upload; the other asks reachable and then calls
// direct_upload. Refusals such as no goods or no address are thrown as ScaleError, while a failed
// upload comes back as a record with ok false. A record with hosts set carries the ip and n that
// hosts_fix takes, after which send must be called again.
std::string _text(const Rec& v) { return v.is_null() ? std::string() : v.is_string() ? v.get<std::string>() : py_str(v); }

// Pads on the left: "" becomes "00" and "7" becomes "07"; longer text stays whole.
std::string _two(const std::string& s) { return s.size() < 2 ? std::string(2 - s.size(), '0') + s : s; }

}  // namespace

Rec Scale::send(const Rec& brand_in, const Rec& ip_in) {
  const std::string b = _text(brand_in).empty() ? brand() : _text(brand_in);
  std::string ip = _text(ip_in);
  if (ip.empty()) ip = store.meta("scale_ip", "");
  ip = strip(ip);
  const Rec items = this->items().first;
  if (items.empty()) throw ScaleError("Tərəzi malı yoxdur. Malın kartında «Çəki ilə satılır» işarələnməlidir.");
  if (ip.empty()) throw ScaleError("Tərəzinin IP ünvanını yazın (tərəzinin menyusunda: Şəbəkə / Network).");
  const std::string pre = prefix();

  if (b == "digi") {
    // Folders other programs write into are never searched for a program to run.
    std::vector<std::string> skip = {"mubadile", "backups"};
    const std::string onec = strip(store.meta("onec_dir", ""));
    // find_tool compares bare folder names, so only the last component of the path counts:
    // "D:/data/exchange" adds "exchange", and a folder of that name is skipped wherever the search
    // meets it.
    if (!onec.empty()) skip.push_back(fs::path(onec).filename().string());
    // The dedicated folder comes first, so a tool there wins over one elsewhere under app_dir.
    const auto tool = digi::find_tool({(fs::path(app_dir) / "terezi_digi").string(), app_dir}, skip);
    if (!tool) throw ScaleError("DIGI ötürmə proqramı (TWSWTCP.EXE) tapılmadı — proqramı yenidən quraşdırın.");
    // Only a real address reaches the sockets and the transfer program.
    const auto n = ipv4_text(ip) ? digi::detect_number(ip, tools.digi_port_base) : std::nullopt;
    // A text that is not an address ends here too, with the same message as a scale that does not
    // answer.
    if (!n)
      throw ScaleError("DIGI tərəzisi " + ip +
                       " ünvanında cavab vermir (port 2001–2099). IP-ni, kabeli və tərəzinin açıq olmasını yoxlayın.");
    Rec f25 = Rec::array();
    for (const Rec& it : items)
      f25.push_back(Rec{{"plu", it["plu"]}, {"name", it["ascii"]}, {"price_qepik", it["price_qepik"]},
                        {"flag", _two(pre)}, {"code", it["code"]}});
    // An empty work path leaves the choice of the per-user folder to upload.
    digi::UploadEnv env{_hosts(), tools.local_base.empty() ? "" : digi::work_dir(tools.local_base), tools.digi_limit};
    auto [ok, msg] = digi::upload(f25, ip, *tool, n, env);
    if (!ok && msg == "HOSTS")
      return Rec{{"ok", false},
                 {"hosts", true},
                 {"n", *n},
                 {"ip", ip},
                 {"message", "Windows-a bir dəfə «" + ip + " " + digi::host_name(*n) +
                                 "» yazılmalıdır (DIGI belə tələb edir). Windows icazə soruşacaq — «Bəli» basın."}};
    return Rec{{"ok", ok}, {"message", msg}, {"count", ok ? items.size() : 0}};
  }

  if (b == "rongta") {
    auto [up, why] = reachable(ip);
    if (!up) return Rec{{"ok", false}, {"message", why}};
    // Calling an empty std::function would throw std::bad_function_call, so this is tested first.
    if (!direct_upload) throw ScaleError("Rongta modulu yüklənmədi");
    Rec rongta = Rec::array();
    for (const Rec& it : items)
      rongta.push_back(Rec{{"plu", it["plu"]},
                           {"code", it["code"]},
                           {"name", u8_prefix(it["ascii"].get<std::string>(), 28)},
                           {"price_qepik", it["price_qepik"]}});
    auto [ok, msg] = direct_upload(rongta, ip, _sdk_dir());
    // This name in the message marks a failed connection to a scale that reachable has just found.
    // Advice is put in front and the original text kept at the end.
    if (!ok && msg.find("PBusConnectEx") != std::string::npos)
      msg = "Tərəzi şəbəkədədir, amma proqram ona qoşula bilmədi. Tərəzinin modelini (Rongta RLS 1000/1100) və "
            "tərəzidə başqa proqramın açıq olmadığını yoxlayın. Lazım olsa Rongta proqramının qovluğunu seçin. "
            "Ətraflı: " + msg;
    return Rec{{"ok", ok}, {"message", msg}, {"count", ok ? rongta.size() : 0}};
  }

  throw ScaleError("Bu tərəzi üçün «Fayl kimi saxla» düyməsini istifadə edin");
}

// A ping that fails, times out or cannot be started does not settle the matter, since a device may
// ignore pings and still accept connections; the ports are tried next.
Outcome Scale::reachable(const Rec& ip_in, double timeout) const {
  const std::string ip = strip(_text(ip_in));
  if (ip.empty()) return {false, "IP ünvanı yazılmayıb"};
  if (!ipv4_text(ip)) return {false, "«" + ip + "» düzgün IP ünvanı deyil (məs. 192.168.1.87)"};
  try {
    // The default 1.2 seconds gives ping 1200 ms and its process 4200 ms, which leaves room for
    // starting and ending.
    const int ms = static_cast<int>(timeout * 1000);
    auto r = platform::run_captured(platform::ping_args(tools.ping, ip, ms),
                                    std::chrono::milliseconds(ms + 3000), {{}, true});
    // Exit status 0 is not enough: ping on Windows can end with 0 when a router reports the host
    // unreachable, and that line has no TTL. upper lets "ttl=" match as well.
    if (!r.timed_out && r.status == 0 && upper(r.output).find("TTL=") != std::string::npos)
      return {true, "Tərəzi şəbəkədədir (" + ip + ")"};
  } catch (const std::exception&) {
    // no ping here: the ports decide
  }
  for (int port : {5001, 5002, 2001, 2099, 80})
    if (digi::port_open(ip, port, 0.6)) return {true, "Tərəzi şəbəkədədir (" + ip + ", port " + std::to_string(port) + ")"};
  return {false, "Tərəzi şəbəkədə deyil — " + ip +
                     " cavab vermir. Tərəzinin açıq olduğunu, şəbəkə kabelini və tərəzinin menyusundakı IP ünvanını "
                     "yoxlayın (kompüterlə eyni şəbəkədə olmalıdır, məs. 192.168.1.x)."};
}

Rec Scale::hosts_fix(const Rec& ip, const Rec& n_in) {
  int64_t n = 0;
  if (n_in.is_number_integer()) n = n_in.get<int64_t>();
  else if (auto v = n_in.is_string() ? parse_int(n_in.get<std::string>()) : std::nullopt) n = *v;
  else throw ValueError("invalid literal for int(): " + py_repr(n_in));
  // 7 gives "S0007" and 87 gives "S0087". A negative number keeps its minus sign, which
  // digi::hosts_fix refuses in a name.
  const std::string nn = n >= 0 && n < 10 ? "0" + std::to_string(n) : std::to_string(n);
  auto [ok, msg] = digi::hosts_fix(_hosts(), strip(_text(ip)), "S00" + nn);
  return Rec{{"ok", ok}, {"message", msg.empty() ? "Hazırdır — indi yenidən «Tərəziyə göndər» basın" : msg}};
}

}  // namespace zp
