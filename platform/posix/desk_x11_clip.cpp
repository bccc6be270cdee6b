#include "platform/posix/desk_x11_clip.h"

#include <poll.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/text.h"

namespace zp::desk {

namespace {

using Clock = std::chrono::steady_clock;

// Each piece of a transfer in pieces must come within this of the one before.
constexpr auto REPLY_WAIT = std::chrono::seconds(2);
// A requestor that stops taking our pieces for this long is given up.
constexpr auto SEND_WAIT = std::chrono::seconds(10);
// Larger clipboard data is not read: no text we send comes near it.
constexpr size_t MAX_READ = size_t(64) << 20;

// One transfer in pieces to a requestor: the next piece goes when it has
// deleted the one before.
struct Outgoing {
  Window to;
  Atom prop, type;
  std::string data;
  size_t done = 0;
  Clock::time_point last;
};

}  // namespace

struct X11Clipboard::State {
  XConn* conn = nullptr;
  Display* d = nullptr;
  Window win = 0;
  int fixes_event = -1;
  Atom clipboard, targets, utf8, text, text_plain, uri_list, gnome, prop, incr;
  size_t piece = 0;  // the most we write into one property at once
  std::optional<Owned> owned;
  std::vector<Outgoing> out;
};

namespace {

std::string _uri(const std::string& path) { return "file://" + percent_escaped(path, "/"); }

// Paths of the file:// lines of a URI list (other lines and schemes skipped).
std::vector<std::string> _paths(const std::string& list) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("file://", 0) != 0) continue;
    const size_t slash = line.find('/', 7);  // after an optional host name
    if (slash == std::string::npos) continue;
    std::string path;
    for (size_t i = slash; i < line.size(); ++i) {
      if (line[i] == '%' && i + 2 < line.size() && isxdigit(static_cast<unsigned char>(line[i + 1])) &&
          isxdigit(static_cast<unsigned char>(line[i + 2]))) {
        path += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        path += line[i];
      }
    }
    out.push_back(path);
  }
  return out;
}

std::string _uri_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += _uri(p) + "\r\n";
  return out;
}

std::string _gnome_list(const std::vector<std::string>& paths) {
  std::string out = "copy";
  for (const auto& p : paths) out += "\n" + _uri(p);
  return out;
}

void _put(X11Clipboard::State& s, Window w, Atom prop, Atom type, std::string_view bytes) {
  XChangeProperty(s.d, w, prop, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
}

void _serve(X11Clipboard::State& s, const XSelectionRequestEvent& req) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = req.display;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  reply.property = None;
  const Atom prop = req.property != None ? req.property : req.target;  // old clients name no property
  if (s.owned && req.selection == s.clipboard) {
    const auto& o = *s.owned;
    std::optional<std::string> data;
    Atom type = req.target;
    if (req.target == s.targets) {
      std::vector<Atom> list{s.targets};
      if (o.files) list.insert(list.end(), {s.uri_list, s.gnome});
      else list.insert(list.end(), {s.utf8, s.text_plain, s.text});
      XChangeProperty(s.d, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.property = prop;
    } else if (!o.files && (req.target == s.utf8 || req.target == s.text_plain || req.target == s.text)) {
      data = o.text;
      if (req.target == s.text) type = s.utf8;
    } else if (o.files && req.target == s.uri_list) {
      data = _uri_list(o.paths);
    } else if (o.files && req.target == s.gnome) {
      data = _gnome_list(o.paths);
    }
    if (data && data->size() <= s.piece) {
      _put(s, req.requestor, prop, type, *data);
      reply.property = prop;
    } else if (data) {
      // Too large for one property: announce the size, then a piece each
      // time the requestor deletes the one before, and an empty one last.
      XSelectInput(s.d, req.requestor, PropertyChangeMask);
      const long size = static_cast<long>(data->size());
      XChangeProperty(s.d, req.requestor, prop, s.incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      s.out.push_back({req.requestor, prop, type, std::move(*data), 0, Clock::now()});
      reply.property = prop;
    }
  }
  XSendEvent(s.d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(s.d);
}

// Forgets a transfer; its requestor's events are no longer wanted once none is left.
void _drop(X11Clipboard::State& s, std::vector<Outgoing>::iterator it) {
  const Window to = it->to;
  s.out.erase(it);
  if (std::none_of(s.out.begin(), s.out.end(), [&](const Outgoing& o) { return o.to == to; }))
    XSelectInput(s.d, to, NoEventMask);
}

void _next_piece(X11Clipboard::State& s, const XPropertyEvent& ev) {
  const auto it = std::find_if(s.out.begin(), s.out.end(),
                               [&](const Outgoing& o) { return o.to == ev.window && o.prop == ev.atom; });
  if (it == s.out.end()) return;
  const size_t n = std::min(s.piece, it->data.size() - it->done);
  _put(s, it->to, it->prop, it->type, std::string_view(it->data).substr(it->done, n));
  it->done += n;
  it->last = Clock::now();
  if (n == 0) _drop(s, it);  // the empty piece that ends it has gone
  XFlush(s.d);
}

// Handles one event of the thread's connection.
void _handle(X11Clipboard::State& s, XEvent& ev, std::atomic<int64_t>& seq) {
  if (s.fixes_event >= 0 && ev.type == s.fixes_event + XFixesSelectionNotify) {
    if (reinterpret_cast<XFixesSelectionNotifyEvent&>(ev).selection == s.clipboard) ++seq;
  } else if (ev.type == SelectionRequest) {
    _serve(s, ev.xselectionrequest);
  } else if (ev.type == SelectionClear && ev.xselectionclear.selection == s.clipboard) {
    s.owned.reset();
  } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete && ev.xproperty.window != s.win) {
    _next_piece(s, ev.xproperty);
  }
}

void _drain(X11Clipboard::State& s, std::atomic<int64_t>& seq) {
  while (s.conn->ok() && XPending(s.d)) {
    XEvent ev;
    XNextEvent(s.d, &ev);
    _handle(s, ev, seq);
  }
}

// Waits for the next event that `want` takes, handling the others, until
// `until`; false when it does not come.
template <class Want>
bool _await(X11Clipboard::State& s, std::atomic<int64_t>& seq, Clock::time_point until, Want want) {
  while (s.conn->ok()) {
    while (s.conn->ok() && XPending(s.d)) {
      XEvent ev;
      XNextEvent(s.d, &ev);
      if (want(ev)) return true;
      _handle(s, ev, seq);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(s.d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
  }
  return false;
}

// Our property's value, deleted as it is read: its type and bytes.
std::optional<std::pair<Atom, std::string>> _take(X11Clipboard::State& s) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(s.d, s.win, s.prop, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<std::pair<Atom, std::string>> out;
  if (type == s.incr) out.emplace(type, "");
  else if (format == 8) out.emplace(type, data ? std::string(reinterpret_cast<char*>(data), n) : "");
  if (data) XFree(data);
  return out;
}

// The pieces of a transfer that the owner announced with INCR, until the empty one.
std::optional<std::string> _take_pieces(X11Clipboard::State& s, std::atomic<int64_t>& seq) {
  std::string all;
  while (_await(s, seq, Clock::now() + REPLY_WAIT, [&](const XEvent& ev) {
    return ev.type == PropertyNotify && ev.xproperty.window == s.win && ev.xproperty.atom == s.prop &&
           ev.xproperty.state == PropertyNewValue;
  })) {
    const auto piece = _take(s);
    if (!piece || piece->first == s.incr || all.size() + piece->second.size() > MAX_READ) return std::nullopt;
    if (piece->second.empty()) return all;
    all += piece->second;
  }
  return std::nullopt;
}

// Asks the owner for the clipboard as `target`; nothing when it has none in
// that form or does not answer in time.
std::optional<std::string> _fetch(X11Clipboard::State& s, Atom target, std::atomic<int64_t>& seq) {
  XDeleteProperty(s.d, s.win, s.prop);
  XConvertSelection(s.d, s.clipboard, target, s.prop, s.win, CurrentTime);
  XFlush(s.d);
  Atom got = None;
  if (!_await(s, seq, Clock::now() + REPLY_WAIT, [&](const XEvent& ev) {
        if (ev.type != SelectionNotify || ev.xselection.requestor != s.win || ev.xselection.selection != s.clipboard)
          return false;
        got = ev.xselection.property;
        return true;
      }))
    return std::nullopt;
  if (got == None) return std::nullopt;
  const auto first = _take(s);
  if (!first) return std::nullopt;
  if (first->first == s.incr) return _take_pieces(s, seq);
  return first->second;
}

// Takes the clipboard for `o`; the owner change we cause is counted before this returns.
bool _own(X11Clipboard::State& s, X11Clipboard::Owned o, std::atomic<int64_t>& seq) {
  s.owned = std::move(o);
  XSetSelectionOwner(s.d, s.clipboard, s.win, CurrentTime);
  const bool ok = XGetSelectionOwner(s.d, s.clipboard) == s.win;
  if (!ok) s.owned.reset();
  XSync(s.d, False);
  _drain(s, seq);
  return ok && s.conn->ok();
}

}  // namespace

bool X11Clipboard::start(const std::string& display, int64_t first_seq) {
  if (thread_.joinable()) return running_;
  if (pipe(wake_) != 0) return false;
  std::promise<bool> opened;
  auto fut = opened.get_future();
  seq_ = first_seq;
  stop_ = false;
  thread_ = std::thread([this, display, &opened] { _loop(display, &opened); });
  if (fut.get()) return true;
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
  return false;
}

X11Clipboard::~X11Clipboard() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // The thread would go on in freed memory: a fault of the owner, stopped here.
    std::fputs("X11Clipboard öz axınında silinir, proqram dayanır\n", stderr);
    std::abort();
  }
  stop();
}

void X11Clipboard::stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  // On the thread itself the loop ends after the job that called; the
  // thread is joined by a stop from another thread or by the destructor.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  if (write(wake_[1], "x", 1) < 0) {}
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

bool X11Clipboard::_run(const std::function<void(State&)>& job) {
  std::promise<void> done;
  auto fut = done.get_future();
  std::function<void(State&)> wrapped = [&](State& s) {
    job(s);
    done.set_value();
  };
  {
    std::lock_guard lock(mu_);
    if (!running_) return false;
    jobs_.push_back(&wrapped);
  }
  if (write(wake_[1], "x", 1) < 0) {}
  fut.wait();
  return true;
}

void X11Clipboard::_loop(std::string display, std::promise<bool>* opened) {
  NoSigpipe quiet;  // for the whole life of this thread
  XConn conn(display);
  if (!conn.get()) {
    opened->set_value(false);
    return;
  }
  State s;
  s.conn = &conn;
  s.d = conn.get();
  s.win = XCreateSimpleWindow(s.d, DefaultRootWindow(s.d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(s.d, s.win, PropertyChangeMask);  // pieces of the data we read
  auto atom = [&](const char* name) { return XInternAtom(s.d, name, False); };
  s.clipboard = atom("CLIPBOARD");
  s.targets = atom("TARGETS");
  s.utf8 = atom("UTF8_STRING");
  s.text = atom("TEXT");
  s.text_plain = atom("text/plain;charset=utf-8");
  s.uri_list = atom("text/uri-list");
  s.gnome = atom("x-special/gnome-copied-files");
  s.prop = atom("ZP_CLIP");
  s.incr = atom("INCR");
  // Pieces within the request limit of a server without big requests, as other owners keep them.
  s.piece = static_cast<size_t>(XMaxRequestSize(s.d)) * 4 - 100;
  int err = 0;
  if (XFixesQueryExtension(s.d, &s.fixes_event, &err))
    XFixesSelectSelectionInput(s.d, s.win, s.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  else
    s.fixes_event = -1;
  XSync(s.d, False);
  running_ = conn.ok();
  opened->set_value(running_);
  if (!running_) return;

  while (!stop_ && conn.ok()) {
    _drain(s, seq_);
    while (true) {
      std::function<void(State&)>* job = nullptr;
      {
        std::lock_guard lock(mu_);
        if (jobs_.empty()) break;
        job = jobs_.front();
        jobs_.pop_front();
      }
      (*job)(s);
    }
    _drain(s, seq_);
    const auto stale = Clock::now() - SEND_WAIT;
    for (auto it = s.out.begin(); it != s.out.end();) {
      if (it->last < stale) {
        _drop(s, it);
        it = s.out.begin();
      } else {
        ++it;
      }
    }
    pollfd p[2] = {{ConnectionNumber(s.d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(p, 2, 500);
    if (p[1].revents & POLLIN) {
      char buf[64];
      if (read(wake_[0], buf, sizeof buf) < 0) {}
    }
  }
  // Calls that came too late still get their answer, and later ones are refused.
  std::lock_guard lock(mu_);
  running_ = false;
  for (auto* job : jobs_) (*job)(s);
  jobs_.clear();
  if (conn.ok()) XDestroyWindow(s.d, s.win);
}

std::optional<std::string> X11Clipboard::get() {
  std::optional<std::string> out;
  _run([&](State& s) {
    if (!s.conn->ok()) return;
    if (s.owned) {
      if (!s.owned->files) out = s.owned->text;
    } else {
      out = _fetch(s, s.utf8, seq_);
    }
  });
  if (out) out->resize(std::min(out->size(), out->find('\0')));  // text ends at its first NUL
  return out;
}

bool X11Clipboard::set_text(const std::string& text) {
  bool ok = false;
  _run([&](State& s) { ok = s.conn->ok() && _own(s, Owned{false, text, {}}, seq_); });
  return ok;
}

std::vector<std::string> X11Clipboard::files() {
  std::vector<std::string> out;
  _run([&](State& s) {
    if (!s.conn->ok()) return;
    if (s.owned) {
      if (s.owned->files) out = s.owned->paths;
      return;
    }
    if (auto list = _fetch(s, s.uri_list, seq_)) out = _paths(*list);
    else if (auto g = _fetch(s, s.gnome, seq_)) out = _paths(*g);
  });
  return out;
}

bool X11Clipboard::set_files(const std::vector<std::string>& paths) {
  bool ok = false;
  _run([&](State& s) { ok = s.conn->ok() && _own(s, Owned{true, {}, paths}, seq_); });
  return ok;
}

}  // namespace zp::desk
