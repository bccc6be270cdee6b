#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "remote/dvdesk_window.h"
#include "tests/testutil.h"

namespace zp::dvdesk {
namespace {

// A toolkit that records what the window does and runs timers on demand.
struct FakeWindow : ui::Window {
  struct W {
    std::string text, fg, bg;
    std::function<void()> action;
    bool placed = false;
    bool right = false;
  };
  std::map<ui::Widget, W> w;
  std::vector<ui::Widget> right_order;  // as placed: rightmost first
  std::map<ui::Timer, std::pair<int, std::function<void()>>> timers;
  int next = 1;
  int cw = 1000, ch = 600;
  std::optional<std::string> clip;
  std::vector<std::string> files, chosen;
  std::optional<pic::Picture> shown;
  int shown_x = 0, shown_y = 0, shows = 0, destroyed = 0, focus = 0;
  bool full = false;

  ui::Widget label(const std::string& t, const ui::Style& s) override {
    w[next] = {t, s.fg, s.bg, nullptr};
    return next++;
  }
  ui::Widget button(const std::string& t, const ui::Style& s, std::function<void()> a) override {
    w[next] = {t, s.fg, s.bg, std::move(a)};
    return next++;
  }
  void place(ui::Widget id, bool right, int, int) override {
    w[id].placed = true;
    w[id].right = right;
    if (right) right_order.push_back(id);
  }
  void unplace(ui::Widget id) override {
    w[id].placed = false;
    std::erase(right_order, id);
  }
  void set_text(ui::Widget id, const std::string& t) override { w[id].text = t; }
  void set_fg(ui::Widget id, const std::string& c) override { w[id].fg = c; }
  void set_bg(ui::Widget id, const std::string& c) override { w[id].bg = c; }
  void show(const pic::Picture& p, int x, int y) override {
    shown = p;
    shown_x = x;
    shown_y = y;
    ++shows;
  }
  std::pair<int, int> canvas_size() override { return {cw, ch}; }
  void focus_canvas() override { ++focus; }
  ui::Timer after(int ms, std::function<void()> fn) override {
    timers[next] = {ms, std::move(fn)};
    return next++;
  }
  void cancel(ui::Timer t) override { timers.erase(t); }
  void set_full(bool on) override { full = on; }
  void destroy() override { ++destroyed; }
  std::optional<std::string> clip_text() override { return clip; }
  void clip_put(const std::string& t) override { clip = t; }
  std::vector<std::string> clip_files() override { return files; }
  std::vector<std::string> open_files(const std::string&) override { return chosen; }

  // Runs every pending timer armed with `ms` once.
  int fire(int ms) {
    std::vector<std::function<void()>> due;
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->second.first == ms) {
        due.push_back(std::move(it->second.second));
        it = timers.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& f : due) f();
    return static_cast<int>(due.size());
  }
  ui::Widget find(const std::string& text) {
    for (auto& [id, x] : w)
      if (x.text == text) return id;
    return 0;
  }
  void press(const std::string& text) { w.at(find(text)).action(); }
};

struct FakePeer : WindowPeer {
  std::mutex mu;
  std::condition_variable cv;
  Hooks hooks;
  std::vector<std::string> sent;  // one line per call
  std::optional<pic::Picture> pic;
  std::vector<int64_t> ver{0};
  Rec st = Rec::object();
  int64_t n_frames = 0;
  int closes = 0, starts = 0;
  bool broken = false;
  std::function<void(const Progress&)> batch;  // what send_files does

  void add(std::string s) {
    std::lock_guard g(mu);
    sent.push_back(std::move(s));
    cv.notify_all();
  }
  void set_hooks(Hooks h) override { hooks = std::move(h); }
  void start() override { ++starts; }
  void close() override { ++closes; }
  void quality(int q) override { add("Q " + std::to_string(q)); }
  void refresh() override { add("R"); }
  void view_size(double w, double h) override { add("V " + std::to_string(int(w)) + " " + std::to_string(int(h))); }
  void mouse(int kind, int button, double x, double y, double wheel) override {
    char b[96];
    snprintf(b, sizeof b, "M %d %d %.1f %.1f %g", kind, button, x, y, wheel);
    add(b);
  }
  void key(int64_t vk, bool down) override { add("K " + std::to_string(vk) + (down ? " down" : " up")); }
  void clip(const std::string& t) override { add("C " + t); }
  void send_files(const std::vector<std::string>& paths, bool paste, const Progress& p) override {
    std::string s = paste ? "paste" : "batch";
    for (const auto& x : paths) s += " " + x;
    if (batch) batch(p);
    add(s);
  }
  void request_files(bool pick) override { add(pick ? "G pick" : "G"); }
  std::vector<int64_t> host_ver() const override { return ver; }
  std::optional<pic::Picture> snapshot() const override {
    if (broken) throw std::runtime_error("şəkil yoxdur");
    return pic;
  }
  int64_t frames() const override { return n_frames; }
  Rec stats() const override { return st; }
  std::string target() const override { return "507318264"; }

  std::vector<std::string> take() {
    std::lock_guard g(mu);
    return std::exchange(sent, {});
  }
  bool wait_for(size_t n) {
    std::unique_lock g(mu);
    return cv.wait_for(g, std::chrono::seconds(5), [&] { return sent.size() >= n; });
  }
};

ui::Event at(double x, double y) {
  ui::Event e;
  e.x = x;
  e.y = y;
  return e;
}

struct WindowTest : ::testing::Test {
  FakeWindow fw;
  FakePeer peer;
  double now = 1000.0;
  ViewerWindow vw{fw, peer, [this] { return now; }};

  void SetUp() override {
    vw.open();
    peer.take();
  }
  // The next redraw pass at `t`.
  void pass_at(double t) {
    now = t;
    ASSERT_EQ(fw.fire(25), 1);
  }
  std::string text(ui::Widget id) { return fw.w.at(id).text; }
};

TEST(WindowFit, CasesOfTheCanvas) {
  struct Case {
    int iw, ih, cw, ch;
    double k;
    int nw, nh, ox, oy;
  };
  const Case cases[] = {
      {1920, 1080, 1000, 600, 1000.0 / 1920, 1000, 562, 0, 19},
      {1920, 1080, 1900, 1070, 1.0, 1920, 1080, -10, -5},
      {1000, 500, 971, 600, 1.0, 1000, 500, -15, 50},
      {1000, 500, 970, 600, 0.97, 970, 485, 0, 57},
      {1000, 500, 1030, 600, 1.03, 1030, 515, 0, 42},
      {1536, 864, 1536, 838, 838.0 / 864, 1489, 838, 23, 0},
      {800, 600, 1600, 1000, 1000.0 / 600, 1333, 1000, 133, 0},
      {1920, 1080, 1, 1, 1.0 / 1920, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const Fit f = fit(c.iw, c.ih, c.cw, c.ch);
    SCOPED_TRACE(std::to_string(c.cw) + "x" + std::to_string(c.ch));
    EXPECT_DOUBLE_EQ(f.k, c.k);
    EXPECT_EQ(std::tuple(f.nw, f.nh, f.ox, f.oy), std::tuple(c.nw, c.nh, c.ox, c.oy));
  }
}

TEST(WindowTexts, ByteForByte) {
  EXPECT_EQ(info_text(Rec::parse(R"({"name": "", "w": 1920, "h": 1080})"), "507318264"),
            "  Qoşulub: 507 318 264  ·  1920×1080");
  EXPECT_EQ(info_text(Rec::parse(R"({"name": "Kassa 2", "w": 1366, "h": 768})"), "1"), "  Qoşulub: Kassa 2  ·  1366×768");

  EXPECT_EQ(status_text(std::nullopt, 12, Rec::object()), "kadr 12");
  EXPECT_EQ(status_text("qeyd", 12, Rec::parse(R"({"kbps": 840, "rtt": 95})")),
            "qeyd   kadr 12 · 840 kbit/s · gecikmə 95 ms");
  EXPECT_EQ(status_text(std::nullopt, 0, Rec::parse(R"({"rtt": 95})")), "kadr 0 · 0 kbit/s · gecikmə 95 ms");

  EXPECT_EQ(hostfiles_button_text(Rec::parse(R"({"n": 3})")), "📥  Kopyalanmış faylları al (3)");
  EXPECT_EQ(hostfiles_note(Rec::parse(R"({"n": 3})")), "📋 Qarşı tərəfdə fayl kopyalandı: ");
  // Names are joined, then cut to 60 characters (not bytes).
  const Rec many = Rec::parse(R"({"n": 3, "names": ["şəkil-uzun-adlı-birinci.png", "ikinci-çox-uzun-ad.docx", "üçüncü.txt"]})");
  EXPECT_EQ(hostfiles_note(many),
            "📋 Qarşı tərəfdə fayl kopyalandı: şəkil-uzun-adlı-birinci.png, ikinci-çox-uzun-ad.docx, üçüncü");

  EXPECT_EQ(progress_note(65536, 131072, "dir/a.txt"), "⬆ a.txt: 50%");
  EXPECT_EQ(progress_note(1, 3, "a.txt"), "⬆ a.txt: 33%");
  EXPECT_EQ(progress_note(2, 3, "q\\b.txt"), "⬆ b.txt: 66%");
  EXPECT_EQ(progress_note(0, 0, "e"), "⬆ e: 0%");
  EXPECT_EQ(error_note(std::string(40, 'x') + std::string(80, 'y')), "✗ " + std::string(40, 'x') + std::string(40, 'y'));
  EXPECT_EQ(paste_note(2), "⬆ 2 element göndərilir — qarşı tərəfdə yapışdırılacaq");
}

TEST(WindowTexts, HostVersionAndGeometry) {
  for (const std::vector<int64_t>& v : {std::vector<int64_t>{1, 3}, {1, 10}, {2}, {1, 3, 0}})
    EXPECT_TRUE(host_can_pick(v)) << v.size();
  for (const std::vector<int64_t>& v : {std::vector<int64_t>{1, 2}, {1, 2, 9}, {1}, {0}})
    EXPECT_FALSE(host_can_pick(v)) << v.size();

  const ui::Geometry a = window_geometry(1920, 1080), b = window_geometry(1366, 768);
  EXPECT_EQ(std::tuple(a.w, a.h, a.x, a.y), std::tuple(1536, 864, 192, 54));
  EXPECT_EQ(std::tuple(b.w, b.h, b.x, b.y), std::tuple(1092, 614, 136, 38));
}

TEST_F(WindowTest, ToolbarOrderAndQualityButtons) {
  std::vector<std::string> right;
  for (ui::Widget id : fw.right_order) right.push_back(text(id));
  EXPECT_EQ(right, (std::vector<std::string>{"✕  Bağla", "⛶  Tam ekran (F11)", "↻", "📥  Fayl götür", "📁  Fayl göndər",
                                             "Yüksək", "Orta", "Aşağı", "Avto", "Keyfiyyət:"}));
  EXPECT_EQ(peer.starts, 1);
  auto colours = [&] {
    std::string s;
    for (const auto& [q, b] : vw.qbtns) s += std::to_string(q) + fw.w.at(b).bg + " ";
    return s;
  };
  EXPECT_EQ(colours(), "2#1f2a24 1#1f2a24 0#1f2a24 3#16a34a ");
  fw.press("Orta");
  fw.press("Orta");
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"Q 1", "Q 1"}));
  EXPECT_EQ(colours(), "2#1f2a24 1#16a34a 0#1f2a24 3#1f2a24 ");
}

TEST_F(WindowTest, CloseOnceAndTheRedrawStops) {
  fw.press("✕  Bağla");
  fw.on_close();
  EXPECT_EQ(peer.closes, 1);
  EXPECT_EQ(fw.destroyed, 1);
  EXPECT_EQ(fw.fire(25), 1);  // the pass already armed returns at once ...
  EXPECT_EQ(fw.fire(25), 0);  // ... and arms none
  fw.fire(400);               // no view size after closing
  EXPECT_TRUE(peer.take().empty());
}

TEST_F(WindowTest, ResizeStormGivesOneViewSize) {
  EXPECT_EQ(fw.fire(400), 1);
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"V 1000 600"}));
  for (int i = 0; i < 10; ++i) fw.on_resize({});
  fw.cw = 800;
  EXPECT_EQ(fw.fire(300), 1);
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"V 800 600"}));
  EXPECT_FALSE(vw.st([](WindowState& s) { return s.vs.has_value(); }));
}

TEST_F(WindowTest, FullScreenTwiceIsAsBefore) {
  fw.press("⛶  Tam ekran (F11)");
  EXPECT_TRUE(fw.full);
  fw.press("⛶  Tam ekran (F11)");
  EXPECT_FALSE(fw.full);
}

TEST_F(WindowTest, HandOversReachTheLabels) {
  peer.hooks.info(Rec::parse(R"({"name": "", "w": 1920, "h": 1080})"));
  pass_at(1001);
  EXPECT_EQ(text(vw.lbl), "  Qoşulub: 507 318 264  ·  1920×1080");
  EXPECT_EQ(text(vw.stl), "kadr 0");

  // Info and end in one pass: the end reason stays, in red.
  peer.hooks.info(Rec::parse(R"({"name": "X", "w": 1, "h": 1})"));
  peer.hooks.end("Sessiya bitdi.");
  peer.hooks.note("bir");
  peer.hooks.note("iki");  // a newer note replaces a waiting one
  peer.n_frames = 12;
  peer.st = Rec::parse(R"({"kbps": 840, "rtt": 95})");
  pass_at(1002.5);
  EXPECT_EQ(text(vw.lbl), "  Sessiya bitdi.");
  EXPECT_EQ(fw.w.at(vw.lbl).fg, END_COLOUR);
  EXPECT_EQ(text(vw.stl), "iki   kadr 12 · 840 kbit/s · gecikmə 95 ms");

  pass_at(1003.0);  // within a second of the last write: unchanged
  peer.n_frames = 13;
  pass_at(1008.4);
  EXPECT_EQ(text(vw.stl), "iki   kadr 13 · 840 kbit/s · gecikmə 95 ms");
  pass_at(1009.5);  // 6 s after the note was taken
  EXPECT_EQ(text(vw.stl), "kadr 13 · 840 kbit/s · gecikmə 95 ms");
}

TEST_F(WindowTest, HostFilesButtonComesAndGoes) {
  peer.hooks.hostfiles(Rec::parse(R"({"n": 3, "names": ["a", "b"]})"));
  pass_at(1001.5);
  EXPECT_TRUE(fw.w.at(vw.hf_btn).placed);
  EXPECT_EQ(text(vw.hf_btn), "📥  Kopyalanmış faylları al (3)");
  EXPECT_EQ(text(vw.stl), "📋 Qarşı tərəfdə fayl kopyalandı: a, b   kadr 0");
  // It stands left of the quality caption.
  EXPECT_EQ(fw.right_order.back(), vw.hf_btn);

  fw.w.at(vw.hf_btn).action();
  EXPECT_FALSE(fw.w.at(vw.hf_btn).placed);
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"G"}));
  pass_at(1003);
  EXPECT_EQ(text(vw.stl), "⬇ Fayllar alınır…   kadr 0");
}

TEST_F(WindowTest, ClipboardExchange) {
  // The text at opening is not sent.
  FakeWindow fw2;
  fw2.clip = "başlanğıc";
  FakePeer p2;
  ViewerWindow v2(fw2, p2, [this] { return now; });
  v2.open();
  EXPECT_EQ(v2.st([](WindowState& s) { return s.clip_local; }), "başlanğıc");

  // Empty clipboard at opening.
  EXPECT_EQ(vw.st([](WindowState& s) { return s.clip_local; }), std::nullopt);

  double t = 1001;
  auto step = [&] {
    t += 0.8;
    pass_at(t);
    std::vector<std::string> out;
    for (auto& s : peer.take())
      if (s[0] == 'C') out.push_back(s);
    return out;
  };
  fw.clip = "A";
  EXPECT_EQ(step(), (std::vector<std::string>{"C A"}));
  EXPECT_TRUE(step().empty());  // the same text again
  peer.hooks.clip("B");
  EXPECT_TRUE(step().empty());  // B is put here and not sent back
  EXPECT_EQ(fw.clip, "B");
  fw.clip = "A";
  EXPECT_EQ(step(), (std::vector<std::string>{"C A"}));
  fw.clip = "B";
  EXPECT_TRUE(step().empty());  // equals the last text from the host
  peer.hooks.clip("");
  step();
  EXPECT_EQ(fw.clip, "");
  EXPECT_EQ(vw.st([](WindowState& s) { return std::tuple(s.clip_local, s.clip_remote, s.note_txt); }),
            std::tuple(std::optional<std::string>(""), std::optional<std::string>(""), std::string(CLIP_IN_NOTE)));

  // Read at most once per 0.7 s.
  fw.clip = "C";
  pass_at(t + 0.5);
  EXPECT_TRUE(peer.take().empty());
}

TEST_F(WindowTest, DrawingRecordsTheFitForInput) {
  peer.hooks.frame();
  pass_at(1001);  // no frame buffer yet: nothing drawn, the map stays
  EXPECT_EQ(fw.shows, 0);
  EXPECT_FALSE(vw.st([](WindowState& s) { return s.dirty; }));
  EXPECT_EQ(vw.to_remote(250, 40), std::pair(250.0, 40.0));

  peer.pic = pic::Picture(1920, 1080, pic::Mode::Rgb, pic::Colour(200, 10, 10));
  peer.hooks.frame();
  pass_at(1001.1);
  ASSERT_EQ(fw.shows, 1);
  EXPECT_EQ(std::tuple(fw.shown->width, fw.shown->height, fw.shown_x, fw.shown_y), std::tuple(1000, 562, 0, 19));
  const auto [x, y] = vw.to_remote(500, 19 + 281);
  EXPECT_DOUBLE_EQ(x, 960.0);
  EXPECT_DOUBLE_EQ(y, 281 * 1.92);
  pass_at(1001.2);  // not dirty: not drawn again
  EXPECT_EQ(fw.shows, 1);
}

TEST_F(WindowTest, AFailingPassIsLoggedAndTheNextStillComes) {
  peer.broken = true;
  peer.hooks.frame();
  now = 1001;
  EXPECT_EQ(fw.fire(25), 1);
  EXPECT_EQ(fw.timers.rbegin()->second.first, 25);  // armed again
  peer.hooks.info(Rec::parse(R"({"name": "X", "w": 1, "h": 2})"));
  peer.broken = false;
  pass_at(1002);
  EXPECT_EQ(text(vw.lbl), "  Qoşulub: X  ·  1×2");
}

TEST_F(WindowTest, PointerInput) {
  vw.st([](WindowState& s) {
    s.k = 0.5;
    s.ox = 10;
    s.oy = 20;
  });
  now = 2000.0;
  fw.on_move(at(110, 70));
  now = 2000.010;
  fw.on_move(at(0, 0));  // thinned
  now = 2000.030;
  fw.on_move(at(0, 0));
  now = 2000.055;
  fw.on_move(at(110, 70));  // exactly 0.025 s after the last one sent
  ui::Event b = at(110, 70);
  b.button = 3;
  fw.on_button(b, 1);
  fw.on_button(b, 2);
  b.button = 8;  // other buttons count as the left one
  fw.on_button(b, 1);
  b.wheel = -120;
  fw.on_wheel(b);
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"M 0 0 200.0 100.0 0", "M 0 0 -20.0 -40.0 0", "M 0 0 200.0 100.0 0",
                                                   "M 1 3 200.0 100.0 0", "M 2 3 200.0 100.0 0", "M 1 1 200.0 100.0 0",
                                                   "M 3 0 200.0 100.0 -120"}));
  EXPECT_EQ(fw.focus, 1 + 3);  // once at opening, then after every button
}

TEST_F(WindowTest, Keys) {
  auto key = [&](int vk, const char* name, bool ctrl, bool down) {
    ui::Event e;
    e.vk = vk;
    e.key = name;
    e.ctrl = ctrl;
    EXPECT_TRUE(fw.on_key(e, down));
  };
  key(122, "F11", false, true);
  EXPECT_TRUE(fw.full);
  key(122, "F11", false, false);
  key(86, "v", false, true);  // V without Control
  key(86, "v", true, true);   // Ctrl+V with text on the clipboard
  key(0, "", false, true);
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"K 122 up", "K 86 down", "K 86 down"}));

  fw.files = {"/tmp/a", "/tmp/b"};
  key(17, "Control_L", false, true);
  key(86, "V", true, true);
  key(86, "V", true, false);
  key(17, "Control_L", false, false);
  ASSERT_TRUE(peer.wait_for(3));
  auto sent = peer.take();
  std::sort(sent.begin(), sent.end());  // the batch goes on its own thread
  EXPECT_EQ(sent, (std::vector<std::string>{"K 17 down", "K 17 up", "paste /tmp/a /tmp/b"}));
  EXPECT_EQ(vw.st([](WindowState& s) { return s.note; }), paste_note(2));
}

TEST_F(WindowTest, FileActions) {
  fw.press("📁  Fayl göndər");  // cancelled: nothing
  fw.chosen = {"/x/1", "/x/2", "/x/3"};
  peer.batch = [](const WindowPeer::Progress& p) { p(65536, 131072, "a.txt"); };
  fw.press("📁  Fayl göndər");
  ASSERT_TRUE(peer.wait_for(1));
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"batch /x/1 /x/2 /x/3"}));
  EXPECT_EQ(vw.st([](WindowState& s) { return s.note; }), "⬆ a.txt: 50%");

  peer.batch = [](const WindowPeer::Progress&) {
    throw std::system_error(std::make_error_code(std::errc::permission_denied), std::string(100, 'z'));
  };
  vw.send_paths({"/x/4"}, false);
  zp::testing::wait_until([&] { return vw.st([](WindowState& s) { return s.note; }) != "⬆ a.txt: 50%"; });
  EXPECT_EQ(vw.st([](WindowState& s) { return s.note; }), "✗ " + std::string(80, 'z'));

  fw.press("📥  Fayl götür");
  EXPECT_EQ(vw.st([](WindowState& s) { return s.note; }), PICK_NOTE_OLD);
  peer.ver = {1, 3};
  fw.press("📥  Fayl götür");
  EXPECT_EQ(vw.st([](WindowState& s) { return s.note; }), PICK_NOTE_NEW);
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"G pick"}));
}

// The batch thread uses the peer: the window does not go before it ends.
TEST(WindowEnd, WaitsForTheBatchUnderWay) {
  FakeWindow fw;
  FakePeer peer;
  std::atomic<bool> finished{false};
  peer.batch = [&](const WindowPeer::Progress&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    finished = true;
  };
  {
    ViewerWindow vw(fw, peer);
    vw.send_paths({"/x/1"}, false);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(peer.closes, 1);
  EXPECT_EQ(peer.take(), (std::vector<std::string>{"batch /x/1"}));
}

}  // namespace
}  // namespace zp::dvdesk
