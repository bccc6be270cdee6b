// Printers through CUPS: one raw job per call on the client's usual server
// (CUPS_SERVER, the user's client.conf, or the local scheduler).
#include "platform/printers.h"
#include "platform/posix/cups_job.h"

#include <cups/cups.h>

#include <stdexcept>

namespace zp::platform {

std::function<void(size_t)> raw_write_hook;

namespace {

std::string dest_name(const cups_dest_t& d) {
  std::string n = d.name ? d.name : "";
  if (d.instance) n += std::string("/") + d.instance;
  return n;
}


// Piece size of a job's writes.
constexpr size_t CHUNK = 8192;

}  // namespace

std::vector<std::string> list_printers() {
  std::vector<std::string> out;
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  for (int i = 0; i < n; ++i) out.push_back(dest_name(dests[i]));
  cupsFreeDests(n, dests);
  return out;
}

std::string default_printer() {
  cups_dest_t* d = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!d) return "";
  std::string n = dest_name(*d);
  cupsFreeDests(1, d);
  return n;
}

void send_raw(const std::string& name, std::string_view data) {
  if (name.empty()) throw LabelError("Etiket printeri seçilməyib (Parametrlər → Etiket çapı).");
  cups_dest_t* d = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (!d) throw open_failure(name);
  const std::string queue = d->name;
  cupsFreeDests(1, d);
  // CUPS refuses a document without bytes; there is nothing to print anyway.
  if (data.empty()) return;

  send_job(queue, RAW_JOB_NAME, CUPS_FORMAT_RAW, data);
}

LabelError open_failure(const std::string& name) {
  const std::string reason = cups_error();
  // An unreachable scheduler leaves the client saying that no such printer
  // exists; a connection of our own tells the two apart.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
  if (!http) return LabelError("Printer açılmadı: " + name + "\nÇap xidməti cavab vermir.");
  httpClose(http);
  return LabelError("Printer açılmadı: " + name + "\n" + reason);
}

std::string cups_error() {
  const char* e = cupsLastErrorString();
  return e ? e : "";
}

void send_job(const std::string& queue, const std::string& title, const char* format, std::string_view data) {
  // The job has a connection of its own, so a broken write cannot spoil the cancel.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (!http) throw std::runtime_error("CUPS: " + cups_error());
  const int job = cupsCreateJob(http, queue.c_str(), title.c_str(), 0, nullptr);
  if (job <= 0) {
    const std::string err = cups_error();
    httpClose(http);
    throw std::runtime_error("CUPS: " + err);
  }
  std::string err;
  try {
    if (cupsStartDocument(http, queue.c_str(), job, title.c_str(), format, 1) != HTTP_STATUS_CONTINUE)
      throw std::runtime_error(cups_error());
    for (size_t off = 0; off < data.size(); off += CHUNK) {
      if (raw_write_hook) raw_write_hook(off);
      const size_t n = std::min(CHUNK, data.size() - off);
      if (cupsWriteRequestData(http, data.data() + off, n) != HTTP_STATUS_CONTINUE)
        throw std::runtime_error(cups_error());
    }
    if (cupsFinishDocument(http, queue.c_str()) != IPP_STATUS_OK) throw std::runtime_error(cups_error());
  } catch (const std::exception& e) {
    err = e.what();
  }
  httpClose(http);
  if (err.empty()) return;
  cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 1);
  throw std::runtime_error("CUPS: " + err);
}

bool has_win32print() { return true; }
bool has_win32() { return true; }
std::string win32_problem() { return ""; }

}  // namespace zp::platform
