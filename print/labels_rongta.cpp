// Loading PLUs into a Rongta scale: the vendor's 32-bit library runs only in
// the 32-bit PowerShell, driven by our script; its printed lines are read back.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "core/text.h"
#include "platform/files.h"
#include "platform/net_tools.h"
#include "platform/processes.h"
#include "store/disk_room.h"
#include "store/sqlite.h"
#include "print/labels_rongta.h"

namespace fs = std::filesystem;

namespace zp {

// TPLU is 72 bytes with natural alignment in a 32-bit process (text
// pointers 4 bytes, doubles on 8). Done prints, flushes and kills its own
// process, so neither PBusDisConnectEx nor the library's detach code runs.
const char* const _PS_SCRIPT = R"PS(param([string]$Dll, [string]$Lfzk, [string]$Cfg, [string]$Ip, [string]$Data)
$ErrorActionPreference = 'Stop'
try { [Console]::OutputEncoding = [System.Text.Encoding]::UTF8 } catch {}
function Say([string]$t) { [Console]::Out.WriteLine($t); [Console]::Out.Flush() }
function Done([string]$t) { Say $t; [System.Diagnostics.Process]::GetCurrentProcess().Kill() }
try {
  Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
[StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
public struct TPLU {
  [MarshalAs(UnmanagedType.LPStr)] public string Name;
  public int LFCode;
  [MarshalAs(UnmanagedType.LPStr)] public string Code;
  public int BarCode;
  public int UnitPrice;
  public int WeightUnit;
  public int Deptment;
  public double Tare;
  public int ShlefTime;
  public int PackageType;
  public double PackageWeight;
  public int Tolerance;
  public byte Message1;
  public byte Reserved;
  public short Reserved1;
  public byte Message2;
  public byte Reserved2;
  public byte MultiLabel;
  public sbyte Rebate;
  public int Account;
}
[StructLayout(LayoutKind.Sequential)]
public struct TPLUCluster { public TPLU P0; public TPLU P1; public TPLU P2; public TPLU P3; }
public static class PBus {
  [DllImport("kernel32.dll", CharSet = CharSet.Ansi, SetLastError = true)]
  public static extern IntPtr LoadLibraryA(string path);
  [DllImport("PBUSDRV.dll", CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
  public static extern int PBusConnectEx(string lfzk, string cfg, string ip);
  [DllImport("PBUSDRV.dll", CallingConvention = CallingConvention.StdCall)]
  public static extern int PBusTransferPLUCluster(ref TPLUCluster cluster);
  [DllImport("PBUSDRV.dll", CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
  public static extern int PBusDisConnectEx(string ip);
}
'@
  $dir = Split-Path -Parent $Dll
  Set-Location -LiteralPath $dir
  [System.IO.Directory]::SetCurrentDirectory($dir)
  Say 'STEP load'
  $h = [PBus]::LoadLibraryA($Dll)
  if ($h -eq [IntPtr]::Zero) { Say 'ERR load'; [Environment]::Exit(3) }
  Say 'STEP loaded'
  $list = New-Object 'System.Collections.Generic.List[TPLU]'
  foreach ($line in [System.IO.File]::ReadAllLines($Data)) {
    if ($line -match '^ *$') { continue }
    $f = $line.Split("`t")
    $p = New-Object TPLU
    $p.LFCode = [int]$f[0]
    $p.Code = $f[1]
    $p.Name = $f[2]
    $p.UnitPrice = [int]$f[3]
    $p.BarCode = [int]$f[4]
    $p.WeightUnit = [int]$f[5]
    $p.Deptment = [int]$f[6]
    $p.ShlefTime = [int]$f[7]
    $p.Tolerance = [int]$f[8]
    $list.Add($p)
  }
  if ($list.Count -eq 0) { Say 'ERR empty'; [Environment]::Exit(4) }
  Say 'STEP connect'
  $r = [PBus]::PBusConnectEx($Lfzk, $Cfg, $Ip)
  Say ('STEP connected ' + $r)
  if ($r -lt 0) { Done ('ERR connect ' + $r) }
  $count = $list.Count
  $last = $count - 1
  $sent = 0
  for ($i = 0; $i -lt $count; $i += 4) {
    $c = New-Object TPLUCluster
    $c.P0 = $list[[Math]::Min($i, $last)]
    $c.P1 = $list[[Math]::Min($i + 1, $last)]
    $c.P2 = $list[[Math]::Min($i + 2, $last)]
    $c.P3 = $list[[Math]::Min($i + 3, $last)]
    if ($i % 40 -eq 0) { Say ('STEP transfer ' + $i) }
    $r = [PBus]::PBusTransferPLUCluster([ref]$c)
    if ($r -lt 0) { Done ('ERR transfer ' + $r + ' ' + $sent) }
    $sent = [Math]::Min($i + 4, $count)
    if ($i % 40 -eq 0 -or $sent -eq $count) { Say ('STEP sent ' + $sent) }
  }
  Done ('OK ' + $sent)
} catch {
  Done ('ERR exception ' + $_.Exception.Message)
}
)PS";

namespace {

// The script's WriteLine ends lines in CR LF on Windows; the CR is taken off so that comparisons
// and messages see the bare line.
std::vector<std::string> _lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string l : split(text, '\n')) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// Runs of spaces and tabs count as one separator, so no empty words come out and word positions
// are reliable.
std::vector<std::string> _words(const std::string& s) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) w.push_back(cur);
  return w;
}

// Characters kept only when ASCII; the rest become "?" (keep_other false: dropped).
std::string _ascii(const std::string& s, bool mark) {
  std::string out;
  // Goes by code points, so a letter of two bytes becomes one "?" and not two.
  for (char32_t c : u8_decode(s))
    if (c < 128) out.push_back(static_cast<char>(c));
    else if (mark) out.push_back('?');
  return out;
}

// Strings come out without the quotes dump() would add. Other kinds, such as fractions and
// booleans, use their JSON form: 2.5 gives "2.5".
std::string _text(const Rec& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return v.is_null() ? "" : v.dump();
}

}  // namespace

// Judges the run by what the script printed: first by the highest progress count, then by the last
// line. The order of the tests matters, because a process that dies inside the vendor's library
// prints no closing line, and the count is then the best evidence of what reached the scale.
std::pair<bool, std::string> _upload_result(const std::string& out, const std::string& err, size_t count,
                                            const std::string& dll, const std::string& cfg) {
  const std::string o = strip(out);
  // Empty output must give an empty list, since that is what makes the error text stand in for the
  // last line below.
  std::vector<std::string> lines = o.empty() ? std::vector<std::string>{} : _lines(o);
  std::string last;
  if (!lines.empty()) {
    last = lines.back();
  } else {
    const std::string e = strip(err);
    // The end of the error text is kept, cut by characters so that no UTF-8 sequence is split.
    last = u8_len(e) > 300 ? u8_encode(u8_decode(e).substr(u8_len(e) - 300)) : e;
  }
  const std::string note = "\nDLL: " + dll + "\nCFG: " + cfg;
  size_t sent = 0;
  for (const auto& l : lines) {
    if (!starts_with(l, "STEP sent ")) continue;
    const auto w = _words(l);
    // The count must be digits alone, at most nine of them, so stoul can neither throw nor
    // overflow; any other line is passed over.
    if (w.size() < 3 || w[2].empty() || w[2].find_first_not_of("0123456789") != std::string::npos || w[2].size() > 9)
      continue;
    sent = std::max<size_t>(sent, std::stoul(w[2]));
  }
  const std::string n_sent = std::to_string(sent);
  // The script reports the final count before it prints OK, so a run that breaks off between the
  // two has still transferred the whole list. With 10 items it prints "STEP sent 4", then "STEP
  // sent 10", and the second one is enough here.
  if (sent >= count && !starts_with(last, "OK"))
    return {true, n_sent + " mal tərəziyə yükləndi (ayrılma zamanı xəbərdarlıq oldu, zərərsizdir)."};
  // The count can lag behind the scale, because the script reports progress on every tenth group
  // of four. If 100 items fail at index 60, the last report is 44, while the closing line "ERR
  // transfer" carries 60; the message shows both.
  if (sent > 0 && !starts_with(last, "OK"))
    return {false, "Yükləmə yarımçıq: " + n_sent + " / " + std::to_string(count) + " mal göndərildi. " + last + note};
  // A STEP line as the last one means the process ended inside or just after that step without a
  // closing word, so the step's name tells where it stopped.
  if (starts_with(last, "STEP")) {
    const std::string text = last.size() > 5 ? last.substr(5) : "";
    const auto w = _words(text);
    const std::string first = w.empty() ? "" : w[0];
    // "transfer" is followed by an index, as in "transfer 40", so it is matched by prefix. A step
    // not listed here, such as "connected 0", is shown by its own text.
    std::string phase = first == "load"      ? "DLL yüklənərkən"
                        : first == "loaded"  ? "qoşulmadan əvvəl"
                        : first == "connect" ? "tərəziyə qoşularkən"
                        : starts_with(text, "transfer") ? "PLU göndərilərkən"
                                                        : text;
    return {false, "Tərəzi DLL-i " + phase + " dayandı (Delphi xətası)." + note};
  }
  if (starts_with(last, "OK")) {
    // "OK 10" gives "10"; an OK without a number leaves the count out of the message.
    const auto w = _words(last);
    return {true, (w.size() > 1 ? w[1] : "") + " mal tərəziyə yükləndi."};
  }
  if (starts_with(last, "ERR connect"))
    return {false, "Tərəziyə qoşulmaq alınmadı (" + last + "). IP ünvanını yoxlayın, tərəzi açıq olsun." + note};
  // Reached only when no progress was reported, that is when the very first group failed; later
  // transfer errors are caught by the partial result above.
  if (starts_with(last, "ERR transfer")) return {false, "Yükləmə yarımçıq qaldı (" + last + ")."};
  if (starts_with(last, "ERR load")) return {false, "PBUSDRV.dll yüklənmədi (32-bit DLL-dir, SDK faylları tam olmalıdır)."};
  // Takes the remaining endings, among them "ERR exception" with its text, and error output when
  // the script printed nothing.
  return {false, "Naməlum nəticə: " + (last.empty() ? std::string("cavab yoxdur") : last)};
}

// One line per item, nine fields parted by tabs, in the order the script reads $f[0] to $f[8].
// Changing the order or number here means changing the script too. Only the name has a fallback;
// plu, code and price_qepik must be present in each item.
std::string _plu_lines(const Rec& items) {
  std::string out;
  for (const Rec& it : items) {
    std::string name;
    // A tab in the name would shift the fields after it and a line end would split the item in
    // two. Characters outside ASCII are dropped here ("Süd" gives "Sd"), while in the code they
    // become "?" and keep its length.
    for (char c : _ascii(_text(it.value("name", Rec(""))), false))
      if (c != '\t' && c != '\r' && c != '\n') name.push_back(c);
    // The name is pure ASCII by now, so 36 bytes are 36 characters and the cut cannot split one.
    name = name.substr(0, 36);
    // The five constants go to BarCode, WeightUnit, Deptment, ShlefTime and Tolerance, in that
    // order. The price is read with [int], so it has to be a number in text form.
    out += _text(it["plu"]) + "\t" + _ascii(_text(it["code"]), true) + "\t" + name + "\t" + _text(it["price_qepik"]) +
           "\t7\t4\t22\t15\t5\r\n";
  }
  return out;
}

namespace {

// Expects text with bare LF, as the script literal has; a CR already there would be doubled.
std::string _crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

fs::path _new_folder() {
  std::random_device rd;
  for (int tries = 0;; ++tries) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    fs::path p = fs::temp_directory_path() / ("dorvane_scale_" + std::string(buf));
    // create_directory returns false when the name already exists, and another random name is then
    // tried, so two runs do not share a folder.
    if (fs::create_directory(p) || tries > 100) return p;
  }
}

// The run's own scratch files, in a folder that goes with the run: no sync
// needed. Each needs its room first.
void _write(const fs::path& p, const std::string& bytes, const std::string& db_path) {
  // Checked before the file is opened, so a lack of room leaves no half-written file behind.
  DiskRoom(platform::path_utf8(p.parent_path()), bytes.size(), db_path).check();
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
  // Closing flushes the buffer, so a write that fails late shows in the stream state only after
  // this; testing before it would miss the error.
  f.close();
  // errno may be unset after a stream failure, and EIO then keeps the exception from carrying the
  // code for success.
  if (!f) throw std::system_error(errno ? errno : EIO, std::generic_category(), "write " + p.string());
}

}  // namespace

std::pair<bool, std::string> scale_direct_upload(const Rec& items, const std::string& ip, const std::string& sdk_dir,
                                                 const RongtaRun& run) {
  // The SDK files, the address and PowerShell are checked first, so a run that cannot start
  // returns its message before any folder is created.
  const SdkFiles files = scale_sdk_files(sdk_dir, run.local_base);
  if (!files.message.empty()) return {false, files.message};
  if (ip.empty()) return {false, "Tərəzinin IP ünvanını yazın."};
  const std::string ps = run.powershell.empty() ? platform::powershell32() : run.powershell;
  if (ps.empty()) return {false, "Yükləmə başlamadı: 32-bit PowerShell bu sistemdə yoxdur"};
  const fs::path dir = _new_folder();
  // The folder serves this run only, whatever its end.
  struct Remove {
    fs::path p;
    // Runs on each return below, after the child process has been waited for. The error_code form
    // keeps remove_all from throwing out of a destructor; a folder that cannot be deleted is left
    // without a message.
    ~Remove() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove{dir};
  const fs::path script = dir / "upload.ps1", data = dir / "plu.txt";
  try {
    // The byte order mark makes Windows PowerShell read the script as UTF-8; without one it
    // assumes the system's ANSI code page.
    _write(script, "\xEF\xBB\xBF" + _crlf(_PS_SCRIPT), run.db_path);
    _write(data, _plu_lines(items), run.db_path);
  } catch (const std::system_error& e) {
    return {false, "Yükləmə başlamadı: " + why_not_written(e, platform::path_utf8(dir))};
  } catch (const NoRoomError& e) {
    return {false, "Yükləmə başlamadı: " + why_not_written(e, platform::path_utf8(dir))};
  }
  platform::CapturedRun r;
  try {
    platform::CaptureOptions opts;
    // _upload_result takes its verdict from the last output line, so error text must not be mixed
    // in among the script's lines.
    opts.split_errors = true;
    // PowerShell's own options have to stand before -File; what follows the script path is bound
    // to the script's param() names. Bypass lets the script file run where the machine's setting
    // would refuse scripts.
    r = platform::run_captured({ps, "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script.string(), "-Dll",
                                files.dll, "-Lfzk", files.lfzk, "-Cfg", files.cfg, "-Ip", ip, "-Data", data.string()},
                               run.limit, opts);
  } catch (const std::exception& e) {
    return {false, std::string("Yükləmə başlamadı: ") + e.what()};
  }
  // Tested before the output is looked at: after a timeout the progress lines are not read, even
  // if some groups had been sent.
  if (r.timed_out) return {false, "Tərəzi cavab vermədi (vaxt bitdi). IP ünvanını və kabeli yoxlayın."};
  // The verdict rests on the printed text and not on an exit code, since the script ends by
  // killing its own process even after success.
  return _upload_result(r.output, r.errors, items.size(), files.dll, files.cfg);
}

}  // namespace zp
