// The signed download request and the resumable installer download.
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "online/dv_crypto.h"
#include "online/zp_update.h"
#include "platform/durable.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/installer.h"
#include "store/disk_room.h"
#include "store/sqlite.h"

namespace zp::zp_update {

namespace fs = std::filesystem;

namespace {

const char* const STOPPED = "Yükləmə dayandırıldı";
const char* const TOO_BIG = "Fayl gözləniləndən böyükdür";
// Updater::_work spells the same sentence out for its check just before the launch; a change of
// wording belongs in both places.
const char* const BAD_DIGEST = "⛔ Faylın yoxlama kodu (SHA-256) uyğun deyil — yeniləmə dayandırıldı";
const char* const BAD_VERSION = "Versiya uyğun gəlmir";
const char* const NOT_WRITTEN = "Yeniləmə faylı yazılmadı";
const char* const BUSY = "Yeniləmə faylı artıq yüklənir — o bitənə qədər gözləyin";
// These frame the version in a part's name. download() writes the same text out by hand, so a
// change here without one there leaves is_download_part blind to the parts it should find.
constexpr std::string_view SETUP = "ZelmoPlus_Setup_", PART = ".exe.part";


// Gives a reference into `v`, so the value must outlive its use. Other types are refused, not
// converted to text.
const std::string& _str(const Rec& v, const char* what) {
  if (!v.is_string()) throw ValueError(std::string(what) + " mətn deyil");
  return v.get_ref<const std::string&>();
}

// Only a version of letters, digits, dots and dashes may name a file.
bool _safe_version(const std::string& v) {
  // With no slash, backslash or colon let through, the name built from the version stays inside
  // the download folder: "2.4.1-b" passes, "2/4" and the empty text do not.
  return !v.empty() && std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
  });
}

// A key that is there but not truthy counts as missing too.
bool _filled(const Rec& obj, const char* key) { return obj.contains(key) && truthy(obj[key]); }

// None when the size cannot be read, as for a missing file. That differs from 0: ~PartHold removes
// a file of size 0, while download() takes none as nothing fetched yet.
std::optional<int64_t> _size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::string _sha256(platform::PinnedFile& f, size_t chunk) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  // A chunk of 0 becomes 1: reading into an empty buffer would end the loop at once and give the
  // digest of no bytes.
  std::string buf(std::max<size_t>(chunk, 1), '\0');
  for (size_t n; (n = f.read(buf.data(), buf.size())) > 0;) EVP_DigestUpdate(ctx.get(), buf.data(), n);
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return to_hex(md, len);
}

// The room of the download's rest, `need` bytes, into `dir`.
DiskRoom _room(const std::string& dir, int64_t need, const std::string& db) {
  // Clamped before the cast, since a negative need would turn into a huge unsigned one.
  return DiskRoom(dir, static_cast<uint64_t>(std::max<int64_t>(need, 0)), db);
}

// A failure to write the part file, or the room falling under the reserve:
// not the internet's, so no attempt follows.
struct DiskFailure : std::runtime_error {
  // Kept as a pointer to the first exception so that its type survives: _refuse_for_disk tells a
  // NoRoomError from a system failure by it.
  std::exception_ptr cause;
  explicit DiskFailure(std::exception_ptr c) : std::runtime_error("disk"), cause(std::move(c)) {}
};

// The part held by one download at a time: its lock, taken before anything
// is written, keeps a second download (of this process or another) and the
// clean-ups off it. Removed by name only while held, so no other download
// can be writing a file of that name meanwhile. One left empty by a
// download that wrote nothing goes with the hold.
struct PartHold {
  fs::path part;
  std::optional<platform::FileLock> lock;
  // A destructor's body runs before the members go, so a lock still held is released only after
  // the removal. A missing part gives no size and is left alone.
  ~PartHold() {
    if (_size_of(part) == int64_t{0}) {
      std::error_code ec;
      fs::remove(part, ec);
    }
  }
};

// The refusal of a download the disk failed (`e`: the room short, or a
// failure to write the part): the part goes when it holds the till's
// reserve, and the user reads the room the rest of the file needs against
// what is free then, or the system's failure in the till's words.
[[noreturn]] void _refuse_for_disk(const std::exception& e, PartHold& hold, const std::string& dir,
                                   const std::string& db, int64_t size) {
  const fs::path& part = hold.part;
  std::cerr << "update: writing " << platform::path_utf8(part) << ": " << e.what() << std::endl;
  if (part_holds_reserve(dir, db)) {
    std::error_code ec;
    fs::remove(part, ec);
    hold.lock.reset();  // its open would keep the room
  }
  // Measured after the possible removal, so the need fits what is left: of 50,000,000 bytes with
  // 20,000,000 kept, 30,000,000 are needed, but all 50,000,000 once the part went.
  std::optional<NoRoomError> no = _room(dir, size - _size_of(part).value_or(0), db).short_now();
  // Room may have come back since the failure. Then the shortage that stopped the download is
  // still the one reported, if it was a shortage; any other failure goes on to the last line.
  if (const auto* short_then = dynamic_cast<const NoRoomError*>(&e); !no && short_then) no = *short_then;
  if (no) throw UpdateError(std::string(NOT_WRITTEN) + ": " + no_room_text(*no));
  throw UpdateError(std::string(NOT_WRITTEN) + " — " + file_failure_text(e) + ": " + dir);
}

// "HTTP Error 404: Not Found", as the failure of one attempt.
struct HttpStatusError : std::runtime_error {
  explicit HttpStatusError(long status)
      : std::runtime_error("HTTP Error " + std::to_string(status) + ": " +
                           std::string(net::reason_phrase(static_cast<int>(status)))) {}
};

}  // namespace

// Gives for example "DVUPD1|zelmoplus|2.4.1|<digest>|52428800". The signature covers these exact
// bytes, so field order, separators and number format cannot change without the signer. The digest
// is lowered first, so its letter case does not matter; one that is not text throws ValueError.
std::string sign_message(const Rec& app, const Rec& version, const Rec& sha256, const Rec& size) {
  auto text = [](const Rec& v) { return v.is_string() ? v.get<std::string>() : py_str(v); };
  return "DVUPD1|" + text(app) + "|" + text(version) + "|" + lower_ascii(_str(sha256, "sha256")) + "|" +
         std::to_string(to_int(size));
}

bool verify(const Rec& app, const Rec& version, const Rec& sha256, const Rec& size, const Rec& sig_hex,
            const std::string& pub) {
  std::string sig;
  if (truthy(sig_hex)) {
    if (!sig_hex.is_string()) return false;
    std::string digits;
    for (char c : sig_hex.get_ref<const std::string&>()) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        // "ab cd" is accepted, "a bc d" is not.
        if (digits.size() % 2) return false;  // blanks only between pairs
        continue;
      }
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      digits.push_back(c);
    }
    if (digits.size() % 2) return false;
    // Each pair becomes one byte, "4f" giving 79. stoi cannot throw here, as every character has
    // passed the hex check.
    for (size_t i = 0; i < digits.size(); i += 2) sig.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  const std::string key = pub.empty() ? signer_key() : pub;
  // 64 bytes are 128 hex digits. A missing signature arrives here empty and is refused too, before
  // the signed text is built.
  if (sig.size() != 64) return false;
  return dv_crypto::verify(key, sign_message(app, version, sha256, size), sig);
}

// The checks run from the site's own refusal over missing keys, version and address to the
// signature, and the reply is given back only when all hold. download() then takes url, sha256 and
// size from it.
Rec request_download(const Site& site, const Rec& release_id, const std::string& version, const std::string& machine,
                     const std::string& current, const std::string& pub, double timeout) {
  const Rec body{{"app", APP}, {"id", release_id}, {"version", version}, {"machine", machine}, {"current", current}};
  const Rec r = _post(site, site.update_url(), body, current, timeout);
  if (!r.is_object()) throw ValueError("Saytın cavabı JSON obyekti deyil");
  if (!_filled(r, "ok")) {
    const Rec e = r.value("error", Rec());
    throw UpdateError(truthy(e) ? (e.is_string() ? e.get<std::string>() : py_str(e)) : "Yükləmək alınmadı");
  }
  for (const char* key : {"url", "sha256", "size", "sig"})
    if (!_filled(r, key)) throw UpdateError("Saytın cavabı natamamdır — yeniləmə hələ hazır deyil");
  // A missing key must not be read through operator[] of a const object.
  const Rec v = r.value("version", Rec());
  // A reply that names no version is taken to mean the one asked for; one that names another is
  // refused, so a request for 2.4.1 cannot end in 2.4.0.
  const std::string got = !truthy(v) ? version : v.is_string() ? v.get<std::string>() : py_str(v);
  if (got != version || !_safe_version(version)) throw UpdateError(BAD_VERSION);
  const Rec& url = r["url"];
  if (!url.is_string() || !starts_with(url.get_ref<const std::string&>(), "https://"))
    throw UpdateError("Faylın ünvanı təhlükəsiz deyil");
  // The address is not among the signed fields. What ties the file to the signer is its digest and
  // size, which download() compares with what arrived, whichever host sent it.
  if (!verify(APP, version, r["sha256"], r["size"], r["sig"], pub))
    throw UpdateError(
        "⛔ Faylın imzası düz deyil — yeniləmə dayandırıldı (təhlükəsizlik). Dorvane ilə əlaqə saxlayın.");
  return r;
}

// Free of side effects, so release_kept_parts and take_pending can look for the folder without
// creating it.
std::string _dl_dir_path() { return platform::path_utf8(fs::temp_directory_path() / "zelmoplus_update"); }

std::string _dl_dir() {
  const std::string dir = _dl_dir_path();
  platform::make_download_dir(dir);
  return dir;
}

std::string file_sha256(platform::PinnedFile& f, size_t chunk) { return _sha256(f, chunk); }

// The file is held only during the call. A caller that must act on the very bytes it checked keeps
// its own PinnedFile and uses the other overload, as _work does.
std::string file_sha256(const std::string& path, size_t chunk) {
  platform::PinnedFile f(path);
  return _sha256(f, chunk);
}

bool is_download_part(std::string_view name) {
  // The frame is 16 + 9 = 25 characters, so a name needs at least 26; this also keeps the length
  // below from wrapping under zero. "ZelmoPlus_Setup_2.4.1.exe.part" has 30 and leaves "2.4.1".
  if (!starts_with(name, SETUP) || !ends_with(name, PART) || name.size() <= SETUP.size() + PART.size()) return false;
  return _safe_version(std::string(name.substr(SETUP.size(), name.size() - SETUP.size() - PART.size())));
}

bool part_holds_reserve(const std::string& dir, const std::string& db_path) {
  // With a need of 0 only the reserve itself is asked about.
  return _room(dir, 0, db_path).short_now().has_value();
}

size_t release_kept_parts(const std::string& dir, const std::string& db_path) {
  // While the room suffices nothing is touched, so a broken download can still resume.
  if (!part_holds_reserve(dir, db_path)) return 0;
  const size_t gone = platform::remove_leftover_temps(
      dir, {platform::TempName::plain, [](const std::string&) { return false; },
            [](const std::string& n) { return is_download_part(n); }});
  if (gone) std::cerr << "update: the disk is under the till's reserve: the kept download part went" << std::endl;
  return gone;
}

std::string download(const Rec& info, const std::string& version, const DownloadOptions& opt) {
  if (!_safe_version(version)) throw UpdateError(BAD_VERSION);
  const int64_t size = to_int(info.at("size"));
  const std::string want = lower_ascii(_str(info.at("sha256"), "sha256"));
  const std::string dir = opt.dir.empty() ? _dl_dir() : opt.dir;
  const fs::path final_path = platform::u8_path(dir) / ("ZelmoPlus_Setup_" + version + ".exe");
  const std::string final_s = platform::path_utf8(final_path);
  // A finished installer from an earlier run, say one whose backup failed, is used without any
  // network. The size is compared first, which spares hashing a file that cannot match.
  if (_size_of(final_path) == size && file_sha256(final_s) == want) return final_s;
  const fs::path part = platform::u8_path(final_s + ".part");
  // Where nothing names the database, the download folder's disk is the till's.
  const std::string db = opt.db_path.empty() ? final_s : opt.db_path;
  PartHold hold{part, std::nullopt};
  try {
    hold.lock = platform::FileLock::try_lock(platform::path_utf8(part), true);
    if (!hold.lock) throw UpdateError(BUSY);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_space_on_device) _refuse_for_disk(e, hold, dir, db, size);
    // Without the lock the download goes on; only the guard is missing.
  }
  // A part longer than the release cannot be resumed. It is emptied, not removed, because the lock
  // was taken on this very file. One of exactly `size` stays and goes straight to the digest
  // check.
  if (const auto n = _size_of(part); n && *n > 0 && (*n > size || part_holds_reserve(dir, db))) {
    std::error_code ec;
    fs::resize_file(part, 0, ec);
  }
  const auto sleep = opt.sleep ? opt.sleep : [](double s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(s * 1000)));
  };
  auto cancelled = [&] { return opt.cancel && opt.cancel(); };

  std::optional<std::string> last;
  for (int n = 0; n < opt.attempts; ++n) {
    if (cancelled()) throw UpdateError(STOPPED);
    // Read from the disk at each attempt: what reached the file decides where to resume, not the
    // count of the attempt before.
    int64_t got = _size_of(part).value_or(0);
    if (got >= size) break;
    const DiskRoom room = _room(dir, size - got, db);
    if (auto no = room.short_now()) _refuse_for_disk(*no, hold, dir, db, size);
    try {
      std::ofstream out;
      std::exception_ptr err;
      long bad_status = 0;
      bool stopped = false;
      auto open = [&](long status) {
        // A server that ignores the Range answers 200 with the whole file. Appending that to
        // 10,000,000 kept bytes would spoil it, so the count returns to 0 and the file is
        // truncated; only 206 appends.
        if (got > 0 && status != 206) got = 0;
        out.open(part, std::ios::binary | (got > 0 ? std::ios::app : std::ios::trunc));
        if (!out) throw DiskFailure(std::make_exception_ptr(
            std::system_error(errno, std::generic_category(), platform::path_utf8(part))));
      };
      net::HttpRequest req;
      req.url = info.contains("url") ? _str(info["url"], "url") : throw std::runtime_error("'url'");
      req.headers = {{"User-Agent", "ZelmoPlus-updater"}};
      // With 1000 bytes kept, numbered 0 to 999, "bytes=1000-" asks for the rest.
      if (got > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(got) + "-");
      req.connect_timeout = req.wait_timeout = std::chrono::milliseconds(static_cast<int64_t>(opt.timeout * 1000));
      req.ca_file = opt.ca_file;
      req.follow_https_redirects = true;
      // The file is opened only after a good status, so an error reply neither truncates the kept
      // part nor gets written into it. Exceptions wait in `err` until the request has returned.
      req.on_status = [&](long status) {
        if (status < 200 || status > 299) {
          bad_status = status;
          return false;
        }
        try {
          open(status);
          return true;
        } catch (...) {
          err = std::current_exception();
          return false;
        }
      };
      req.on_data = [&](std::string_view d) {
        try {
          if (cancelled()) throw UpdateError(STOPPED);
          out.write(d.data(), static_cast<std::streamsize>(d.size()));
          if (!out) throw DiskFailure(std::make_exception_ptr(
              std::system_error(errno, std::generic_category(), platform::path_utf8(part))));
          try {
            room.check_while(0);
          } catch (const NoRoomError&) {
            throw DiskFailure(std::current_exception());
          }
          got += static_cast<int64_t>(d.size());
          // Ends an endless or wrong body early. An excess of up to 1024 bytes passes here but
          // still fails the exact length check after the loop.
          if (got > size + 1024) throw UpdateError(TOO_BIG);
          if (opt.progress) opt.progress(got, size);
          return true;
        } catch (...) {
          err = std::current_exception();
          return false;
        }
      };
      // on_data sees a cancel only when bytes arrive; this covers the waits between. `stopped`
      // remembers the reason, as the client's own error would not tell it.
      req.abort = [&] {
        try {
          return stopped = cancelled();
        } catch (...) {
          return false;
        }
      };
      net::HttpResponse resp;
      try {
        resp = net::http_request(req);
      } catch (const net::HttpError& e) {
        // The reason noted by the callbacks comes first: the client's error is then only the
        // result of their having returned false.
        if (err) std::rethrow_exception(err);
        if (bad_status) throw HttpStatusError(bad_status);
        if (stopped) throw UpdateError(STOPPED);
        // A connection that drops in the middle of the body ends the body:
        // the count below tells how far it came.
        if (!out.is_open() || e.kind() != net::HttpError::Kind::Connect) throw;
      }
      if (!out.is_open()) {  // a reply without a body
        if (resp.status < 200 || resp.status > 299) throw HttpStatusError(resp.status);
        open(resp.status);
      }
      // Closing flushes what is still buffered, so a full disk may show only now; hence the check
      // after it.
      out.close();
      if (!out) throw DiskFailure(std::make_exception_ptr(
          std::system_error(errno ? errno : EIO, std::generic_category(), platform::path_utf8(part))));
      if (got >= size) break;
      last = "bağlantı " + std::to_string(got) + " baytda kəsildi";
    } catch (const UpdateError&) {
      throw;
    } catch (const DiskFailure& f) {
      try {
        std::rethrow_exception(f.cause);
      } catch (const std::exception& e) {
        _refuse_for_disk(e, hold, dir, db, size);
      }
    } catch (const std::exception& e) {
      last = e.what();
    }
    // Waits 2, 5, 8 and 11 seconds, then 12 each time.
    sleep(std::min(2.0 + 3.0 * n, 12.0));
  }

  // The file's own length decides, not the counter. A short part is left in place, which is what
  // lets the next run continue from it.
  const int64_t len = _size_of(part).value_or(0);
  if (len != size)
    throw UpdateError("Fayl tam yüklənmədi (" + std::to_string(len / 1048576) + " / " + std::to_string(size / 1048576) +
                      " MB) — internet zəifdir: " + last.value_or("fayl " + std::to_string(len) + " baytdır") +
                      ". Yenidən «Yüklə və yenilə» basın — qaldığı yerdən davam edəcək.");
  if (file_sha256(platform::path_utf8(part)) != want) {
    std::error_code ec;
    // Kept, a full-length part with wrong bytes would skip the download on the next run and fail
    // here again.
    fs::remove(part, ec);
    throw UpdateError(BAD_DIGEST);
  }
  // Synced before its name changes: after a cut the final name holds a whole installer or nothing.
  platform::commit_durable(platform::path_utf8(part), final_s);
  return final_s;
}

std::string installer_params(const std::string& dir) {
  // The log path is quoted because a temporary folder's path may contain spaces.
  return "/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS /NOCANCEL /LOG=\"" +
         platform::path_utf8(platform::u8_path(dir) / "install.log") + "\"";
}

void launch_installer(const std::string& path) {
  const std::string dir = platform::path_utf8(platform::u8_path(path).parent_path());
  const int r = platform::shell_run_as_admin(path, installer_params(dir), dir);
  // Follows the ShellExecute convention: values up to 32 are failures, and 5 means access denied,
  // as when the elevation prompt is declined.
  if (r <= 32)
    throw UpdateError(std::string("Quraşdırıcı işə düşmədi") +
                      (r == 5 ? " — Windows icazəsi verilmədi" : " (kod " + std::to_string(r) + ")"));
}

}  // namespace zp::zp_update
