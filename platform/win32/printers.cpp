// Printers through the Windows spooler: one RAW job of one page per call.
#include "platform/printers.h"

// clang-format off
#include "platform/win32/wide.h"
#include <winspool.h>
// clang-format on

#include <stdexcept>

namespace zp::platform {

// Called before each write with the offset reached. An exception from it takes the same way out as
// a failed write: the job is aborted and the printer closed.
std::function<void(size_t)> raw_write_hook;

namespace {

[[noreturn]] void fail(const char* call) {
  throw std::runtime_error(std::string(call) + ": " + _system_error(GetLastError()));
}

// Loads the library only to see whether it can be, then releases it. `err` is written on failure
// alone.
bool loads(const wchar_t* dll, DWORD* err = nullptr) {
  HMODULE h = LoadLibraryW(dll);
  if (!h) {
    if (err) *err = GetLastError();
    return false;
  }
  FreeLibrary(h);
  return true;
}

std::string exe_path() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // n leaves out the terminating null, and is 0 on failure, which gives an empty path.
  buf.resize(n);
  return _narrow(buf);
}

// Piece size of a job's writes.
constexpr size_t CHUNK = 8192;

}  // namespace

std::vector<std::string> list_printers() {
  std::vector<std::string> out;
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD need = 0, count = 0;
  // The first call only asks for the size in bytes; 0 means there is nothing to list, or that the
  // call failed.
  EnumPrintersW(flags, nullptr, 1, nullptr, 0, &need, &count);
  if (need == 0) return out;
  std::vector<BYTE> buf(need);
  // The names point into buf, so they are copied out before it goes. If the list outgrows the
  // buffer between the two calls, this one fails and the result is empty.
  if (!EnumPrintersW(flags, nullptr, 1, buf.data(), need, &need, &count)) return {};
  const auto* info = reinterpret_cast<const PRINTER_INFO_1W*>(buf.data());
  for (DWORD i = 0; i < count; ++i) out.push_back(info[i].pName ? _narrow(info[i].pName) : std::string());
  return out;
}

std::string default_printer() {
  DWORD need = 0;
  GetDefaultPrinterW(nullptr, &need);
  if (need == 0) return "";
  std::wstring buf(need, L'\0');
  if (!GetDefaultPrinterW(buf.data(), &need)) return "";
  // The size asked for counts the terminating null, which must not stay in the string.
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  return _narrow(buf);
}

void send_raw(const std::string& name, std::string_view data) {
  DWORD load_err = 0;
  if (!loads(L"winspool.drv", &load_err))
    throw LabelError("Etiket çapı üçün Windows çap interfeysi lazımdır.\n\n" + _system_error(load_err));
  if (name.empty()) throw LabelError("Etiket printeri seçilməyib (Parametrlər → Etiket çapı).");
  std::wstring wname = _wide(name);
  HANDLE h = nullptr;
  if (!OpenPrinterW(wname.data(), &h, nullptr))
    throw LabelError("Printer açılmadı: " + name + "\n" + _system_error(GetLastError()));
  wchar_t doc_name[] = L"Dorvane";
  // RAW has the spooler pass the bytes on as they are, so data must already be in the printer's
  // own language.
  wchar_t raw_type[] = L"RAW";
  DOC_INFO_1W doc{doc_name, nullptr, raw_type};
  bool started = false;
  try {
    if (StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)) == 0) fail("StartDocPrinter");
    // Tells the handler below whether there is a job to abort; the handle is closed either way.
    started = true;
    if (!StartPagePrinter(h)) fail("StartPagePrinter");
    // WritePrinter may take fewer bytes than offered: go on until all are taken.
    size_t off = 0;
    while (off < data.size()) {
      if (raw_write_hook) raw_write_hook(off);
      // With 20000 bytes, all taken at once, the pieces are 8192, 8192 and 3616. If only 5000 of
      // the first are taken, the next starts at offset 5000.
      const DWORD n = static_cast<DWORD>(std::min(CHUNK, data.size() - off));
      DWORD done = 0;
      if (!WritePrinter(h, const_cast<char*>(data.data() + off), n, &done)) fail("WritePrinter");
      // Success with nothing taken would repeat the same piece for ever.
      if (done == 0) throw std::runtime_error("WritePrinter: 0 bytes taken");
      off += done;
    }
    if (!EndPagePrinter(h)) fail("EndPagePrinter");
    if (!EndDocPrinter(h)) fail("EndDocPrinter");
  } catch (...) {
    if (started) AbortPrinter(h);
    ClosePrinter(h);
    throw;
  }
  ClosePrinter(h);
}

bool has_win32print() { return loads(L"winspool.drv"); }

bool has_win32() { return loads(L"winspool.drv") && loads(L"gdi32.dll"); }

// Empty when winspool.drv loads; gdi32.dll, which has_win32 also needs, is not looked at here.
std::string win32_problem() {
  DWORD err = 0;
  if (loads(L"winspool.drv", &err)) return "";
  return "Bu proqramda Windows çap interfeysi yoxdur (" + exe_path() + ").\n" + _system_error(err) +
         "\n\nProqramı yenidən quraşdırın.";
}

}  // namespace zp::platform
