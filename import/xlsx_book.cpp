// The workbook writer's process and what it reads: one JSON value a line,
// {"sheet": name} first, then {"format": {...}} and {"col": [c, width]}
// before the cells that use them, and each cell as [row, col, value, format].
// A writer that fails says {"errno": n, "free": bytes} on its output.
#include "import/xlsx_book.h"

#include <xlsxwriter.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "core/pyvalue.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/scratch_dir.h"
#include "store/disk_room.h"

namespace zp {

namespace {

using Json = nlohmann::json;

std::string _folder(const std::string& path) {
  return platform::path_utf8(platform::u8_path(path).parent_path());
}

// The bytes of a text in the sheet's XML: the markup's characters escaped
// as entities, control characters as _xHHHH_ (a quote stays one byte in
// the XML, though two in the JSON line).
uint64_t _xml_size(std::string_view text) {
  uint64_t n = 0;
  for (const char c : text) {
    switch (c) {
      case '&': n += 5; break;
      case '<':
      case '>': n += 4; break;
      default: n += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' ? 7 : 1;
    }
  }
  return n;
}

// The markup around a cell and a row at their longest (a reference like
// XFD1048576, a style number, an inline string's tags), and a number's
// longest text.
constexpr uint64_t STRING_CELL = 80, VALUE_CELL = 64, BLANK_CELL = 32, ROW = 48;

// The writer's sign of progress on its output; its failure comes as JSON
// on a line of its own.
constexpr char TICK = '.';

bool _full(int err) {
#ifdef EDQUOT
  if (err == EDQUOT) return true;
#endif
  return err == ENOSPC;
}

}  // namespace

XlsxBook::XlsxBook(const std::string& sheet) { _line(Rec{{"sheet", sheet}}); }

void XlsxBook::_line(const Rec& j) {
  text_ += j.dump(-1, ' ', false, Rec::error_handler_t::replace);
  text_ += '\n';
}

int XlsxBook::format(const Format& f) {
  Rec j = Rec::object();
  if (f.bold) j["bold"] = true;
  if (f.size > 0) j["size"] = f.size;
  if (f.color >= 0) j["color"] = f.color;
  if (f.fill >= 0) j["fill"] = f.fill;
  if (!f.num.empty()) j["num"] = f.num;
  _line(Rec{{"format", j}});
  return formats_++;
}

void XlsxBook::column(uint16_t col, double width) { _line(Rec{{"col", Rec::array({col, width})}}); }

void XlsxBook::put(uint32_t row, uint16_t col, const Rec& v, int format) {
  Rec value;
  if (v.is_null()) {
    if (format < 0) return;
  } else if (v.is_boolean() || v.is_string() || (v.is_number() && std::isfinite(v.get<double>()))) {
    value = v;
  } else {
    value = py_str(v);
  }
  if (static_cast<int64_t>(row) != last_row_) xml_ += ROW;
  last_row_ = row;
  if (value.is_string()) xml_ += STRING_CELL + _xml_size(value.get_ref<const std::string&>());
  else xml_ += value.is_null() ? BLANK_CELL : VALUE_CELL;
  _line(Rec::array({row, col, value, format}));
}

// The writer holds the sheet's XML (its rows) and the file, which packed is
// never larger: measured on tables of plain and of escaped text, the most
// it held was under the XML counted here.
uint64_t xlsx_room(const XlsxBook& book) { return 2 * book.xml_bytes() + (64u << 10); }

void place_xlsx(const XlsxBook& book, const std::string& dir, const std::string& path, const std::string& db_path,
                XlsxRun run) {
  const DiskRoom room(dir, xlsx_room(book), db_path);
  room.check();
  platform::DurableTemp part(path);
  run.room = &room;
  run.target = path;
  write_xlsx_isolated(book, part.path(), run);
  part.commit(path);
}

void write_xlsx_isolated(const XlsxBook& book, const std::string& path, const XlsxRun& run) {
  const DiskRoom* room = run.room;
  if (room) room->check();
  const std::string prog = run.program.empty() ? platform::program_path() : run.program;
  const std::string folder = _folder(path);
  std::stop_source stop;
  platform::ChildLimits cl;
  cl.time = run.time;
  cl.input = book.text();
  cl.stop = stop.get_token();
  std::string answer;
  platform::ChildEnd end;
  bool short_of_room = false, stalled = false;
  {
    std::optional<platform::ScratchDir> scratch(std::in_place, run.target.empty() ? path : run.target);
    std::atomic<uint64_t> ticks{0};
    // The writer's bytes on the disk by name: its file and what the library
    // keeps in the scratch folder (on POSIX it unlinks its temporaries).
    auto written = [&] {
      std::error_code ec;
      const auto n = std::filesystem::file_size(platform::u8_path(path), ec);
      return (ec ? 0 : static_cast<uint64_t>(n)) + scratch->bytes();
    };
    // Another program's writes (or the writer's own) taking the till's
    // reserve stop the writer at once, as does a writer that does nothing.
    std::mutex m;
    std::condition_variable_any cv;
    std::jthread watch([&](std::stop_token st) {
      std::unique_lock lk(m);
      uint64_t seen = 0, seen_ticks = 0;
      auto moved = std::chrono::steady_clock::now();
      while (!st.stop_requested()) {
        const uint64_t now_written = written(), now_ticks = ticks.load();
        if (room && room->reserve && room->short_for(now_written, 0)) {
          short_of_room = true;
          stop.request_stop();
          return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now_written != seen || now_ticks != seen_ticks) {
          seen = now_written;
          seen_ticks = now_ticks;
          moved = now;
        } else if (now - moved >= run.stall) {
          stalled = true;
          stop.request_stop();
          return;
        }
        cv.wait_for(lk, st, std::chrono::milliseconds(50), [] { return false; });
      }
    });
    try {
      end = platform::run_child({prog, XLSX_WRITER_ARG, path, scratch->path()}, cl, [&](std::string_view s) {
        for (const char c : s) {
          if (c == TICK) ticks.fetch_add(1);
          else if (answer.size() < (64u << 10)) answer.push_back(c);
        }
        return true;
      });
    } catch (const platform::ProcessError& e) {
      throw std::system_error(e.code ? e.code : EIO, std::system_category(), e.what());
    }
    watch.request_stop();
    watch.join();
    scratch.reset();
  }
  // Measured once the writer and its temporaries are gone: the room the
  // book needs, and what is free without the writer's file, which its
  // owner removes.
  auto no_room = [&] {
    std::error_code ec;
    const auto own = std::filesystem::file_size(platform::u8_path(path), ec);
    const uint64_t free = platform::free_bytes(folder).value_or(0) + (ec ? 0 : static_cast<uint64_t>(own));
    return NoRoomError(room->size + room->reserve, free);
  };
  if (short_of_room) throw no_room();
  if (stalled)
    throw XlsxStallError("yazan proqram " + std::to_string(run.stall.count() / 1000) +
                         " saniyə irəliləmədi — dayandırıldı");
  if (end.timed_out)
    throw XlsxStallError("yazan proqram " + std::to_string(run.time.count() / 1000) +
                         " saniyədə bitmədi — dayandırıldı");
  if (end.status == 0 && !end.crashed && !end.stopped) return;
  int err = EIO;
  std::optional<uint64_t> free_then;
  const Json j = Json::parse(answer, nullptr, false);
  if (j.is_object()) {
    if (auto e = j.find("errno"); e != j.end() && e->is_number_integer() && e->get<int>() > 0) err = e->get<int>();
    if (auto f = j.find("free"); f != j.end() && f->is_number_unsigned()) free_then = f->get<uint64_t>();
  }
  if (_full(err) || free_then == uint64_t{0}) {
    if (room) throw no_room();
    err = ENOSPC;
  }
  throw std::system_error(err, std::generic_category(), "workbook " + path);
}

int xlsx_writer_main(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return 2;
  const std::string& path = args[0];
  auto tick = [] {
    std::fputc(TICK, stdout);
    std::fflush(stdout);
  };
  std::string in;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) {
    in.append(buf, n);
    tick();
  }
  const std::string dir = args.size() == 2 ? args[1] : _folder(path);
  auto failed = [&](int err) {
    Json j{{"errno", err}};
    if (const auto free = platform::free_bytes(dir)) j["free"] = *free;
    const std::string s = "\n" + j.dump() + "\n";
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
    return 1;
  };
  lxw_workbook_options opts{};
  opts.constant_memory = LXW_TRUE;  // rows go to disk as they are written
  // Its temporaries in the folder the till gave it, beside the file, on the
  // disk whose room the till watches.
  opts.tmpdir = const_cast<char*>(dir.c_str());
  errno = 0;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &opts);
  if (!wb) return failed(errno ? errno : EIO);
  lxw_worksheet* ws = nullptr;
  std::vector<lxw_format*> formats;
  size_t from = 0, lines = 0;
  for (size_t nl; (nl = in.find('\n', from)) != std::string::npos; from = nl + 1) {
    if (++lines % 4096 == 0) tick();
    const Json j = Json::parse(std::string_view(in).substr(from, nl - from), nullptr, false);
    if (j.is_array() && j.size() == 4 && ws && j[0].is_number_unsigned() && j[1].is_number_unsigned() &&
        j[3].is_number_integer()) {
      const auto row = j[0].get<lxw_row_t>();
      const auto col = j[1].get<lxw_col_t>();
      const int f = j[3].get<int>();
      lxw_format* fmt = f >= 0 && static_cast<size_t>(f) < formats.size() ? formats[static_cast<size_t>(f)] : nullptr;
      const Json& v = j[2];
      if (v.is_null()) worksheet_write_blank(ws, row, col, fmt);
      else if (v.is_boolean()) worksheet_write_boolean(ws, row, col, v.get<bool>(), fmt);
      else if (v.is_number()) worksheet_write_number(ws, row, col, v.get<double>(), fmt);
      else if (v.is_string()) worksheet_write_string(ws, row, col, v.get_ref<const std::string&>().c_str(), fmt);
    } else if (j.is_object() && j.contains("sheet") && j["sheet"].is_string() && !ws) {
      ws = workbook_add_worksheet(wb, j["sheet"].get_ref<const std::string&>().c_str());
      if (!ws) ws = workbook_add_worksheet(wb, nullptr);
    } else if (j.is_object() && j.contains("format") && j["format"].is_object()) {
      const Json& f = j["format"];
      lxw_format* fmt = workbook_add_format(wb);
      if (f.value("bold", false)) format_set_bold(fmt);
      if (f.contains("size")) format_set_font_size(fmt, f["size"].get<double>());
      if (f.contains("color")) format_set_font_color(fmt, f["color"].get<lxw_color_t>());
      if (f.contains("fill")) {
        format_set_pattern(fmt, LXW_PATTERN_SOLID);
        format_set_bg_color(fmt, f["fill"].get<lxw_color_t>());
      }
      if (f.contains("num")) format_set_num_format(fmt, f["num"].get_ref<const std::string&>().c_str());
      formats.push_back(fmt);
    } else if (j.is_object() && j.contains("col") && ws) {
      const Json& c = j["col"];
      const auto col = c[0].get<lxw_col_t>();
      worksheet_set_column(ws, col, col, c[1].get<double>(), nullptr);
    }
  }
  errno = 0;
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) return failed(errno ? errno : EIO);
  return 0;
}

}  // namespace zp
