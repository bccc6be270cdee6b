// The .xls reader's process and its answer. One JSON value a line:
// {"sheet": title} opens a sheet, an array is one of its rows, then either
// {"end": true} or {"error": text, "damaged": bool}. A double that JSON cannot
// hold (nan, inf) travels as {"f": "nan"}.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <new>

#include "core/numtext.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_xls.h"
#include "platform/processes.h"

namespace zp {

namespace {

using Json = nlohmann::json;

const size_t MAX_LINE = 64u << 20;  // one row of the answer

// Numbers keep their kind on the way: a whole float is written as 5.0 and read back as a float, an
// integer as 5. dump would write nan or infinity as null, which _json_cell reads as an empty cell,
// hence the object form.
Json _cell_json(const Cell& c) {
  if (c.is_text()) return c.text();
  if (c.is_int()) return c.as_int();
  if (c.is_bool()) return c.as_bool();
  if (c.is_float()) {
    double d = c.as_float();
    if (std::isfinite(d)) return d;
    return Json{{"f", std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf"}};
  }
  return nullptr;  // the reader gives no other kind
}

bool _json_cell(const Json& j, Cell& out) {
  switch (j.type()) {
    case Json::value_t::null: out = Cell(); return true;
    case Json::value_t::string: out = Cell(j.get<std::string>()); return true;
    case Json::value_t::boolean: out = Cell(j.get<bool>()); return true;
    case Json::value_t::number_integer: out = Cell(j.get<int64_t>()); return true;
    // The parser gives integers without a minus sign as unsigned, so this is the usual path for
    // them. A value above INT64_MAX would not fit the cell's integer.
    case Json::value_t::number_unsigned:
      if (j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
      out = Cell(j.get<int64_t>());
      return true;
    case Json::value_t::number_float: out = Cell(j.get<double>()); return true;
    case Json::value_t::object: {
      auto f = j.find("f");
      if (f == j.end() || !f->is_string()) return false;
      const std::string& s = f->get_ref<const std::string&>();
      if (s == "nan") out = Cell(std::nan(""));
      else if (s == "inf") out = Cell(HUGE_VAL);
      else if (s == "-inf") out = Cell(-HUGE_VAL);
      else return false;
      return true;
    }
    default: return false;
  }
}

// One value makes one line because dump escapes line breaks inside strings. Bytes that are not
// valid UTF-8 are replaced; with the default handler dump would throw in the middle of the answer.
void _emit(std::FILE* f, const Json& j) {
  std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  s += '\n';
  std::fwrite(s.data(), 1, s.size(), f);
}

// Builds the sheets from the reader's lines as they come, within the limits.
struct Answer {
  explicit Answer(const ImportLimits& l) : limits(l) {}
  const ImportLimits& limits;
  SheetList sheets;
  std::string pending;
  size_t cells = 0, rows = 0;
  bool ended = false, failed = false, bad = false, damaged = false;
  std::string error;

  // Takes pieces cut at any byte: finished lines are handled at once and the tail waits in pending
  // for the next piece. False means the answer is already refused, and bad keeps that for result.
  bool feed(std::string_view s) {
    pending.append(s);
    size_t from = 0;
    for (size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1)
      if (!line(std::string_view(pending).substr(from, nl - from))) return !(bad = true);
    pending.erase(0, from);
    if (pending.size() > MAX_LINE) return !(bad = true);
    return true;
  }
  // Nothing may follow the end or error line. Broken JSON does not throw here: it parses to a
  // discarded value, which is neither array nor object and so gives false.
  bool line(std::string_view text) {
    if (ended || failed) return false;
    Json j = Json::parse(text, nullptr, false);
    if (j.is_array()) {
      // A row needs an open sheet. The limits are counted again on this side, before the Row is
      // made.
      if (sheets.empty() || ++rows > limits.rows || j.size() > limits.columns ||
          (cells += j.size()) > limits.cells)
        return false;
      Row row(j.size());
      for (size_t i = 0; i < j.size(); ++i)
        if (!_json_cell(j[i], row[i])) return false;
      sheets.back().rows.push_back(std::move(row));
      return true;
    }
    if (!j.is_object()) return false;
    if (auto t = j.find("sheet"); t != j.end() && t->is_string()) {
      sheets.push_back({t->get<std::string>(), {}});
      return true;
    }
    if (auto e = j.find("error"); e != j.end() && e->is_string()) {
      const auto d = j.find("damaged");
      if (d != j.end() && !d->is_boolean()) return false;
      failed = true;
      error = e->get<std::string>();
      damaged = d == j.end() || d->get<bool>();
      return true;
    }
    const auto e = j.find("end");
    return ended = e != j.end() && e->is_boolean() && e->get<bool>();
  }
  // What the answer comes to once the reader has ended, cleanly or not.
  SheetList result(bool clean_exit) {
    const bool clean = clean_exit && !bad && pending.empty();
    if (clean && failed) {
      if (damaged) throw ImportFileError(error);
      throw ImportReadError(error);
    }
    if (clean && ended) return std::move(sheets);
    throw ImportFileError(XLSX_DAMAGED_MSG);
  }
};

}  // namespace

SheetList read_xls_isolated(const std::string& path, const ImportOptions& opt) {
  const ImportLimits& l = opt.limits;
  std::string prog = opt.reader_program.empty() ? platform::program_path() : opt.reader_program;
  // The order must match what xls_reader_main reads: after XLS_READER_ARG come the path and four
  // limits, the five arguments it insists on. Time and memory limits go in cl instead.
  std::vector<std::string> argv{prog,
                                XLS_READER_ARG,
                                path,
                                std::to_string(l.file_bytes),
                                std::to_string(l.rows),
                                std::to_string(l.cells),
                                std::to_string(l.columns)};
  platform::ChildLimits cl;
  cl.time = std::chrono::milliseconds(static_cast<int64_t>(l.reader_seconds * 1000));
  cl.memory_bytes = l.reader_memory_bytes;
  Answer a(l);
  platform::ChildEnd end;
  try {
    end = platform::run_child(argv, cl, [&](std::string_view s) { return a.feed(s); });
  } catch (const platform::ProcessError& e) {
    // A reader that cannot be started says nothing about the file, so this is not reported as
    // damage.
    throw ImportReadError(std::string("Cannot start the .xls reader: ") + e.what());
  }
  return a.result(!end.crashed && !end.timed_out && !end.stopped && end.status == 0);
}

SheetList read_xls_answer(std::string_view answer, const ImportLimits& limits) {
  Answer a(limits);
  // The result can be ignored, since a refusal stays in bad.
  a.feed(answer);
  return a.result(true);
}

// Status 0 means that an answer was written, error answers included; 2 is a wrong argument count
// and 4 a failed flush.
int xls_reader_main(const std::vector<std::string>& args) {
  if (args.size() != 5) return 2;
  ImportLimits l;
  // A limit that does not parse becomes 0, the strictest value, rather than no limit.
  auto num = [&](size_t i) { return parse_int(args[i]).value_or(0); };
  l.file_bytes = static_cast<uint64_t>(num(1));
  l.rows = static_cast<size_t>(num(2));
  l.cells = static_cast<size_t>(num(3));
  l.columns = static_cast<size_t>(num(4));
  std::FILE* out = stdout;
  // Static because stdout goes on using the buffer after this function has returned.
  static char buf[1 << 16];
  std::setvbuf(out, buf, _IOFBF, sizeof buf);
  try {
    // The whole workbook is read before the first line goes out, so an error raised here is the
    // only line of the answer.
    SheetList sheets = read_xls(args[0], l);
    for (const Sheet& s : sheets) {
      _emit(out, Json{{"sheet", s.title}});
      for (const Row& r : s.rows) {
        Json row = Json::array();
        for (const Cell& c : r) row.push_back(_cell_json(c));
        _emit(out, row);
      }
    }
    _emit(out, Json{{"end", true}});
  } catch (const ImportFileError& e) {
    _emit(out, Json{{"error", e.what()}, {"damaged", true}});
  } catch (const ImportReadError& e) {
    _emit(out, Json{{"error", e.what()}, {"damaged", false}});
  } catch (const std::bad_alloc&) {
    return 3;  // out of memory: the caller reports the file as damaged
  }
  return std::fflush(out) == 0 ? 0 : 4;
}

}  // namespace zp
