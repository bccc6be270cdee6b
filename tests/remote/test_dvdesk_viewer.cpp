#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "core/pyvalue.h"
#include "core/text.h"
#include "graphics/picture_io.h"
#include "remote/dvdesk_msg.h"
#include "remote/dvdesk_viewer.h"
#include "tests/fs_fault.h"
#include "tests/remote/relay_fixture.h"

namespace zp::dvdesk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* KEY = "viewer-test-operator-key-12345678901";

std::string py(const std::string& code) {
  return zp::testing::run("/usr/bin/python3 -c " + zp::testing::sh_quote(code));
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string jpeg(int w, int h, pic::Colour c) { return pic::encode_jpeg(pic::Picture(w, h, pic::Mode::Rgb, c), 95); }

std::string strip(int x, int y, const std::string& jpg) { return pack_strip(Strip{x, y, 0, 0, jpg}); }

// The relay and the host behind it: answers the view line with `reply`, then
// (when it says ok) sends `script` and keeps what the viewer sends until the
// link goes.
struct Peer {
  std::string reply = "{\"ok\": true}";
  std::vector<Message> script;
  bool hang_up = false;  // close the link after the script

  std::mutex mu;
  std::condition_variable cv;
  std::string line;
  std::vector<Message> got;
  bool ended = false;
  bool link_closed = false;  // the viewer hung up after a refusal

  testing::FakeRelay relay{[this](Chan& ch) { serve(ch); }};

  void serve(Chan& ch) {
    std::string l = ch.read_line();
    {
      std::lock_guard g(mu);
      line = l;
    }
    ch.send_raw(reply + "\n");
    if (reply.find("\"ok\": true") == std::string::npos) {
      try {
        ch.read_line();
      } catch (const ConnectionError&) {
        std::lock_guard g(mu);
        link_closed = true;
      }
    } else {
      for (const Message& m : script) ch.send(m.kind, m.payload);
      if (hang_up) std::this_thread::sleep_for(50ms);
      try {
        if (hang_up) throw 0;
        for (;;) {
          Message m = ch.recv();
          std::lock_guard g(mu);
          got.push_back(std::move(m));
          cv.notify_all();
        }
      } catch (...) {
      }
    }
    std::lock_guard g(mu);
    ended = true;
    cv.notify_all();
  }

  bool wait(const std::function<bool()>& pred) {
    std::unique_lock g(mu);
    return cv.wait_for(g, 10s, pred);
  }
  std::vector<Message> wait_end() {
    EXPECT_TRUE(wait([&] { return ended; }));
    std::lock_guard g(mu);
    return got;
  }
  // Kinds and payloads in hex, one "K hex" a message.
  std::vector<std::string> seen() {
    std::lock_guard g(mu);
    std::vector<std::string> out;
    for (const auto& m : got) out.push_back(std::string(1, m.kind) + " " + to_hex(m.payload));
    return out;
  }

  ViewerOptions options(const fs::path& files = {}) {
    ViewerOptions o;
    o.relay = relay.config();
    o.op_key = KEY;
    o.files_dir = files.string();
    o.open_folder = [this](const std::string& dir) {
      std::lock_guard g(mu);
      opened.push_back(dir);
    };
    return o;
  }
  std::vector<std::string> opened;
};

// A viewer whose receive loop runs on a thread of the test.
struct Running {
  Viewer& v;
  std::mutex mu;
  std::vector<std::string> notes, clips;
  std::vector<Rec> listings;
  std::vector<std::optional<pic::Picture>> at_info, at_frame;
  std::string why;
  std::thread t;

  explicit Running(Viewer& viewer) : v(viewer) {
    v.on_note = [this](const std::string& s) { add(notes, s); };
    v.on_clip = [this](const std::string& s) { add(clips, s); };
    v.on_hostfiles = [this](const Rec& r) {
      std::lock_guard g(mu);
      listings.push_back(r);
    };
    v.on_info = [this](const Rec&) { at_info.push_back(v.snapshot()); };
    v.on_frame = [this] { at_frame.push_back(v.snapshot()); };
    v.on_end = [this](const std::string& w) { why = w; };
    t = std::thread([this] { v.run(); });
  }
  ~Running() { join(); }
  void join() {
    if (t.joinable()) t.join();
  }
  void add(std::vector<std::string>& to, const std::string& s) {
    std::lock_guard g(mu);
    to.push_back(s);
  }
};

// The handshake.

TEST(ViewerConnect, ViewLineCarriesDigitsCutNameAndOperatorTag) {
  // A 50-character name of two-byte letters: the cut counts characters.
  std::string name, escaped;
  for (int i = 0; i < 50; ++i) name += i < 40 ? "ə" : "x";
  for (int i = 0; i < 40; ++i) escaped += "\\u0259";
  const struct {
    Rec target;
    std::string name, digits, sent_name;
  } cases[] = {
      {"123 456 789", name, "123456789", escaped},
      {"ab12", "", "12", ""},
      {Rec(987654321), "Kassa", "987654321", "Kassa"},
  };
  for (const auto& c : cases) {
    Peer peer;
    Viewer v(c.target, "op-7", c.name, peer.options());
    v.connect();
    EXPECT_TRUE(v.alive);
    v.close();
    peer.wait_end();
    const std::string tag =
        py("import hmac,hashlib;print(hmac.new(b'" + std::string(KEY) + "',b'" + c.digits +
           "',hashlib.sha256).hexdigest()[:16],end='')");
    ASSERT_EQ(tag.size(), 16u);
    EXPECT_EQ(peer.line, "{\"op\": \"view\", \"id\": \"" + c.digits + "\", \"from\": \"op-7\", \"name\": \"" + c.sent_name +
                             "#" + tag + "\"}\n");
    EXPECT_EQ(v.target, c.digits);
  }
}

TEST(ViewerConnect, RefusalsGiveTheOperatorsTextAndCloseTheLink) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"ok": false, "error": "offline"})", "Bu ID hazırda onlayn deyil (proqram bağlıdır və ya ID səhvdir)."},
      {R"({"ok": false, "error": "denied"})", "Qarşı tərəf qoşulmanı rədd etdi."},
      {R"({"error": "timeout"})", "Qarşı tərəf 1 dəqiqə ərzində cavab vermədi."},
      {R"({"error": "busy"})", "Bu ID-yə çox sorğu göndərilib — 1 dəqiqə sonra yenidən yoxlayın."},
      {R"({"error": "limit"})", "Qısa vaxtda çox cəhd edildi — bir az gözləyib yenidən yoxlayın."},
      {R"({"ok": false, "error": "maintenance"})", "Alınmadı: maintenance"},
      {R"({})", "Alınmadı: None"},
      {R"({"ok": 0})", "Alınmadı: None"},
  };
  for (const auto& [reply, text] : cases) {
    Peer peer;
    peer.reply = reply;
    Viewer v("1", "", "", peer.options());
    EXPECT_EQ(zp::testing::error_text<ConnectionError>([&] { v.connect(); }), text) << reply;
    EXPECT_TRUE(peer.wait([&] { return peer.ended; }));
    EXPECT_TRUE(peer.link_closed) << reply;
    EXPECT_FALSE(v.alive);
    EXPECT_EQ(v.ch(), nullptr);
  }
}

TEST(ViewerConnect, UnreachableRelayAndBrokenReply) {
  int port = 0;
  const int fd = testing::listen_loopback(&port);
  ::close(fd);  // nobody listens there now
  ViewerOptions o;
  o.relay.hosts = {{"127.0.0.1", port}};
  o.relay.server_name = "localhost";
  o.op_key = KEY;
  Viewer v("1", "", "", o);
  EXPECT_TRUE(starts_with(zp::testing::error_text<ConnectionError>([&] { v.connect(); }), "Server əlçatan deyil ("));
  std::string why;
  v.on_end = [&](const std::string& w) { why = w; };
  v.run();  // never connected: ends at once
  EXPECT_EQ(why, "Sessiya bitdi.");

  Peer peer;
  peer.reply = "not json";
  Viewer w("1", "", "", peer.options());
  EXPECT_FALSE(zp::testing::error_text<ConnectionError>([&] { w.connect(); }).empty());
  EXPECT_TRUE(peer.wait([&] { return peer.ended; }));
  EXPECT_TRUE(peer.link_closed);
  EXPECT_FALSE(w.alive);
}

// Control messages.

TEST(ViewerControl, PayloadBytes) {
  Peer peer;
  peer.script = {{'I', R"({"w": 1920, "h": 1080, "fw": 1440, "fh": 810, "name": "Kassa", "ver": "1.3"})"}};
  Viewer v("5", "", "", peer.options());
  EXPECT_EQ(v.to_full(100, 50), std::make_pair(100.0, 50.0));  // before "I": the identity
  v.refresh();                                                  // not connected: dropped
  EXPECT_EQ(v.sent, 0);
  v.connect();
  Running r(v);
  ASSERT_TRUE(zp::testing::wait_until([&] { return !v.info().empty(); }));
  EXPECT_EQ(v.to_full(720, 405), std::make_pair(960.0, 540.0));

  const std::string big(999999, 'x');
  std::string two_byte;
  for (int i = 0; i < 999999; ++i) two_byte += "ə";
  struct Case {
    std::function<void()> call;
    std::string expect;  // "K hex", or "" when nothing is sent
  };
  const auto judge = [](const std::string& args) {
    return "M " + py("import struct;print(struct.pack('>BBhhh'," + args + ").hex(),end='')");
  };
  const Case cases[] = {
      {[&] { v.mouse(0, 0, 720, 405); }, "M 000003c0021c0000"},
      {[&] { v.mouse(0, 0, 720, 405); }, judge("0,0,960,540,0")},
      {[&] { v.mouse(3, 0, 0, 0, -120); }, judge("3,0,0,0,-120")},
      {[&] { v.mouse(1, 3, 30000, -30000); }, judge("1,3,32767,-32768,0")},
      {[&] { v.mouse(2, 1, -0.525, 7.45); }, judge("2,1,0,9,0")},
      {[&] { v.key(0x10041, true); }, "K 004101"},
      {[&] { v.key(0x41, false); }, "K 004100"},
      {[&] { v.view_size(0, 70000); }, "V 0001ffff"},
      {[&] { v.view_size(1280.9, 720); }, "V 050002d0"},
      {[&] { v.quality(3); }, "Q 03"},
      {[&] { v.refresh(); }, "R "},
      {[&] { v.request_files(false); }, "G "},
      {[&] { v.request_files(true); }, "G 7069636b"},
      {[&] { v.clip(std::string("sa") + "\xc9\x99"); }, "C 7361c999"},
      {[&] { v.clip(std::nullopt); }, ""},
      {[&] { v.clip(""); }, ""},
      {[&] { v.clip(two_byte); }, "C " + to_hex(two_byte)},
      {[&] { v.clip(two_byte + "ə"); }, ""},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    c.call();
    if (!c.expect.empty()) ++expected;
    ASSERT_TRUE(peer.wait([&] { return peer.got.size() == expected; })) << c.expect;
    if (!c.expect.empty()) {
      EXPECT_EQ(peer.seen().back(), c.expect);
    }
  }
  // Out of range: refused before anything is sent.
  EXPECT_THROW(v.quality(256), PayloadError);
  EXPECT_THROW(v.mouse(256, 0, 1, 1), PayloadError);
  EXPECT_THROW(v.mouse(0, -1, 1, 1), PayloadError);
  EXPECT_EQ(v.sent, static_cast<int64_t>(expected));

  v.close();
  v.close();
  r.join();
  EXPECT_EQ(r.why, "Sessiya bitdi.");
  const auto got = peer.wait_end();
  ASSERT_EQ(got.size(), expected + 1);  // one "X", however often closed
  EXPECT_EQ(got.back().kind, 'X');
  EXPECT_EQ(got.back().payload, "");
  v.mouse(0, 0, 1, 1);  // after the end: dropped, no error
  EXPECT_EQ(v.sent, static_cast<int64_t>(expected + 1));
}

// The receive loop.

pic::Colour at(const pic::Picture& p, int x, int y) {
  const uint8_t* px = p.row(y) + static_cast<size_t>(x) * 3;
  return {px[0], px[1], px[2]};
}

TEST(ViewerLoop, FramesStatsTextsAndTheHostsEnd) {
  Peer peer;
  const std::string white = jpeg(16, 16, pic::WHITE);
  peer.script = {
      {'F', strip(0, 0, white)},  // before "I": dropped, its frame still acknowledged
      {'E', ""},
      {'I', R"({"w": 64, "h": 32, "name": "Kassa", "ver": "1.3"})"},
      {'F', strip(56, 24, white)},  // reaches past the right and bottom edges
      {'E', ""},
      {'S', R"({"rx": 1, "lvl": 3})"},
      {'S', "{broken"},
      {'Z', "?"},
      {'h', "stray"},
      {'j', ""},
      {'C', "a\xff" "b"},
      {'n', R"({"ok": true, "name": "a.txt"})"},
      {'n', "{broken"},
      {'L', R"({"n": 2, "names": ["a", "b"]})"},
      {'I', R"({"w": 64, "h": 32, "fw": 32, "fh": 16, "ver": "2"})"},
      {'E', ""},
      {'X', "disk dolu"},
  };
  Viewer v("5", "", "", peer.options());
  EXPECT_FALSE(v.snapshot());
  v.connect();
  Running r(v);
  r.join();
  EXPECT_EQ(r.why, "Qarşı tərəf sessiyanı bitirdi.  (disk dolu)");
  EXPECT_FALSE(v.alive);
  EXPECT_EQ(peer.wait_end().size(), 3u);
  EXPECT_EQ(peer.seen(), (std::vector<std::string>{"A ", "A ", "A "}));
  EXPECT_EQ(v.frames, 3);
  EXPECT_EQ(v.sent, 0);  // acknowledgements are not counted

  ASSERT_EQ(r.at_frame.size(), 3u);
  EXPECT_FALSE(r.at_frame[0]);
  ASSERT_EQ(r.at_info.size(), 2u);
  const pic::Picture& first = *r.at_info[0];
  EXPECT_EQ(std::make_pair(first.width, first.height), std::make_pair(64, 32));
  EXPECT_EQ(first.mode, pic::Mode::Rgb);
  EXPECT_EQ(at(first, 63, 31).r, 0);  // black until strips come
  const pic::Picture& cut = *r.at_frame[1];
  EXPECT_GT(at(cut, 56, 24).g, 240);
  EXPECT_GT(at(cut, 63, 31).b, 240);
  EXPECT_LT(at(cut, 55, 23).r, 10);
  const pic::Picture& scaled = *r.at_info[1];
  EXPECT_EQ(std::make_pair(scaled.width, scaled.height), std::make_pair(32, 16));
  EXPECT_GT(at(scaled, 31, 15).r, 200);  // the old picture, stretched
  EXPECT_LT(at(scaled, 2, 2).r, 10);
  ASSERT_TRUE(v.snapshot() && r.at_frame[2]);
  EXPECT_EQ(v.snapshot()->data, r.at_frame[2]->data);  // the last picture stays after the end

  EXPECT_EQ(v.stats(), parse_json(R"({"rx": 1, "lvl": 3})"));
  EXPECT_EQ(v.info()["fw"], 32);
  EXPECT_EQ(v.host_ver(), std::vector<int64_t>{2});
  EXPECT_EQ(r.clips, std::vector<std::string>{"a\xef\xbf\xbd" "b"});
  EXPECT_EQ(r.notes, std::vector<std::string>{"✓ Fayl göndərildi: a.txt"});
  ASSERT_EQ(r.listings.size(), 1u);
  EXPECT_EQ(r.listings[0]["names"][1], "b");
}

TEST(ViewerLoop, HostVersions) {
  const std::pair<std::string, std::vector<int64_t>> cases[] = {
      {R"("ver": "1.3")", {1, 3}}, {R"("ver": "2")", {2}},   {R"("ver": "1.3b")", {0}},
      {R"("name": "x")", {0}},     {R"("ver": "1..3")", {0}}, {R"("ver": "")", {0}},
  };
  Peer peer;
  for (const auto& c : cases) peer.script.push_back({'I', R"({"w": 8, "h": 8, )" + c.first + "}"});
  peer.script.push_back({'X', ""});
  Viewer v("5", "", "", peer.options());
  v.connect();
  std::vector<std::vector<int64_t>> seen;
  v.on_info = [&](const Rec&) { seen.push_back(v.host_ver()); };
  v.run();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], cases[i].second) << cases[i].first;
}

TEST(ViewerLoop, MalformedOrOversizedPayloadsEndTheSession) {
  zp::testing::TempDir logs("dvlog");
  set_log_dir(logs.path().string());
  std::string huge = jpeg(16, 16, pic::WHITE);
  // The start-of-frame's width, patched to 20000: refused from the header alone.
  const size_t sof = huge.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 7] = static_cast<char>(20000 >> 8);
  huge[sof + 8] = static_cast<char>(20000 & 0xff);
  // 45 bytes declaring 16384 x 16384: within the largest frame, but not the one announced.
  const std::string declared = std::string("\xff\xd8\xff\xc0\x00\x11\x08\x40\x00\x40\x00\x03\x01\x22\x00\x02\x11\x01"
                                           "\x03\x11\x01\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00",
                                           35) +
                               std::string(8, '\x55') + "\xff\xd9";
  ASSERT_EQ(declared.size(), 45u);
  const std::string ok_info = R"({"w": 8, "h": 8})";
  const std::pair<std::vector<Message>, std::string> cases[] = {
      {{{'I', R"({"w": 20000, "h": 10})"}}, "ekran ölçüsü səhvdir: w 20000"},
      {{{'I', R"({"w": 10, "h": 10, "fw": 0})"}}, "ekran ölçüsü səhvdir: fw 0"},
      {{{'I', R"({"w": 10, "h": 10, "fh": 2.5})"}}, "ekran ölçüsü səhvdir: fh 2.5"},
      {{{'I', R"({"w": 10})"}}, "ekran ölçüsü səhvdir: h None"},
      {{{'I', "nope"}}, "mesaj JSON deyil: I"},
      {{{'I', ok_info}, {'F', strip(0, 0, huge)}}, "zolaq çox böyükdür: 20000x16"},
      {{{'I', ok_info}, {'F', "1234567"}}, "mesajın ölçüsü səhvdir: F 7 bayt"},
      {{{'I', ok_info}, {'F', strip(0, 0, declared)}}, "zolaq çox böyükdür: 16384x16384"},
      {{{'I', ok_info}, {'F', strip(0, 0, jpeg(16, 8, pic::WHITE))}}, "zolaq çox böyükdür: 16x8"},
      {{{'I', ok_info}, {'F', strip(0, 0, "not a picture")}}, "zolağın ölçüsü oxunmur"},
      {{{'g', "[broken"}}, "mesaj JSON deyil: g"},
      {{}, "ConnectionError: bağlantı kəsildi"},  // the host hangs up without "X"
  };
  for (const auto& [script, text] : cases) {
    Peer peer;
    peer.script = script;
    peer.hang_up = script.empty();
    Viewer v("5", "", "", peer.options());
    v.connect();
    Running r(v);
    r.join();
    EXPECT_TRUE(starts_with(r.why, "Bağlantı kəsildi: ")) << r.why;
    EXPECT_NE(r.why.find(text), std::string::npos) << r.why;
    EXPECT_FALSE(v.alive);
  }
  EXPECT_NE(slurp(logs.path() / "dvdesk.log").find("Viewer xəta: Bağlantı kəsildi: "), std::string::npos);
  set_log_dir("");
}

// Files from the host.

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).string() + "=" + slurp(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ViewerFiles, HostFilesLandInsideTheReceivedFolder) {
  zp::testing::TempDir tmp("dvrecv");
  const fs::path recv = tmp.path() / "recv";
  spit(recv / "docs" / "a.txt", "old");
  spit(recv / "a.txt", "keep");
  const auto g = [](const std::string& rel) { return Message{'g', rel}; };
  Peer peer;
  peer.script = {
      g(R"({"rel": "docs\\a.txt", "size": 3, "total": 3})"), {'h', "new"}, {'j', ""},
      g(R"({"rel": "a.txt", "size": 2, "total": 3})"),       {'h', "A2"},  {'j', ""},
      g(R"({"rel": "..\\x.txt", "size": 1, "total": 3})"),   {'h', "X"},   {'j', ""},
      {'k', R"({"n": 3})"},
      g(R"({"size": 0})"),                                   {'j', ""},
      {'k', R"({"n": 1})"},
      {'k', R"({"n": 0, "cancel": true})"},
      {'X', ""},
  };
  Viewer v("5", "", "", peer.options(recv));
  v.connect();
  Running r(v);
  r.join();
  EXPECT_EQ(r.why, "Qarşı tərəf sessiyanı bitirdi.");
  const std::string done = "Masaüstü → «Dorvane Kömək faylları»";
  EXPECT_EQ(r.notes, (std::vector<std::string>{"⬇ a.txt (1/3)", "⬇ a (1).txt (2/3)", "⬇ x.txt (3/3)",
                                                "✓ 3 fayl alındı — " + done, "⬇ fayl (1/1)",
                                                "✓ 1 fayl alındı — " + done, "Fayl seçilmədi"}));
  EXPECT_EQ(tree(tmp.path()),
            (std::vector<std::string>{"recv/a (1).txt=A2", "recv/a.txt=keep", "recv/docs/a.txt=new", "recv/fayl=",
                                      "recv/x.txt=X"}));
  EXPECT_EQ(peer.opened, (std::vector<std::string>{recv.string(), recv.string()}));
  EXPECT_TRUE(v.got.empty());
}

TEST(ViewerFiles, FileCutOffNeverTakesItsFinalName) {
  zp::testing::TempDir tmp("dvrecv");
  const fs::path recv = tmp.path() / "recv";
  spit(recv / "docs" / "b.txt", "old");
  Peer peer;
  peer.script = {
      {'g', R"({"rel": "docs/b.txt", "total": 3})"}, {'h', "partial"},  // cut off by the next file
      {'g', R"({"rel": "c.txt", "total": 3})"},      {'h', "whole"},   {'j', ""},
      {'g', R"({"rel": "docs/d.txt", "total": 3})"}, {'h', "cut"},  // cut off by the session's end
  };
  peer.hang_up = true;
  Viewer v("5", "", "", peer.options(recv));
  v.connect();
  Running r(v);
  r.join();
  EXPECT_TRUE(starts_with(r.why, "Bağlantı kəsildi: ")) << r.why;
  EXPECT_EQ(tree(tmp.path()), (std::vector<std::string>{"recv/c.txt=whole", "recv/docs/b.txt=old"}));
  EXPECT_EQ(v.got, std::vector<std::string>{(recv / "c.txt").string()});
}

TEST(ViewerFiles, AFileThatCannotBeSyncedTakesNoName) {
  zp::testing::TempDir tmp("dvrecv");
  const fs::path recv = tmp.path() / "recv";
  spit(recv / "docs" / "b.txt", "old");
  Peer peer;
  peer.script = {{'g', R"({"rel": "docs/b.txt", "total": 1})"}, {'h', "new"}, {'j', ""}, {'X', ""}};
  zp::testing::FsFault fault(zp::testing::FsFault::of(platform::FsCall::sync));
  Viewer v("5", "", "", peer.options(recv));
  v.connect();
  Running r(v);
  r.join();
  EXPECT_TRUE(starts_with(r.why, "Bağlantı kəsildi: system_error: fsync ")) << r.why;
  EXPECT_EQ(fault.failed(), 1u);
  EXPECT_EQ(tree(tmp.path()), std::vector<std::string>{"recv/docs/b.txt=old"});
  EXPECT_TRUE(v.got.empty());
}

// Files to the host.

struct Sent {
  std::vector<Message> msgs;
  std::string kinds() const {
    std::string k;
    for (const auto& m : msgs) k += m.kind;
    return k;
  }
};

Sent batch(Peer& peer, Viewer& v) {
  v.close();
  Sent s{peer.wait_end()};
  if (!s.msgs.empty() && s.msgs.back().kind == 'X') s.msgs.pop_back();
  return s;
}

std::string bytes(size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed) >> 3);
  return out;
}

TEST(ViewerFiles, OneFileInChunksWithProgress) {
  zp::testing::TempDir tmp("dvsend");
  const std::string content = bytes(300000, 7);
  spit(tmp.path() / "Docs" / "a.txt", content);
  Peer peer;
  Viewer v("5", "", "", peer.options());
  v.connect();
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> calls;
  const uint64_t done = v.send_file((tmp.path() / "Docs" / "a.txt").string(),
                                    [&](uint64_t d, uint64_t t, const std::string& n) { calls.emplace_back(d, t, n); });
  EXPECT_EQ(done, 300000u);
  const Sent s = batch(peer, v);
  ASSERT_EQ(s.kinds(), "fddde");
  const Rec head = parse_json(s.msgs[0].payload);
  const std::string id = head["batch"];
  EXPECT_EQ(id.size(), 13u);
  EXPECT_EQ(s.msgs[0].payload, R"({"name": "a.txt", "rel": "a.txt", "size": 300000, "batch": ")" + id +
                                   R"(", "paste": false})");
  EXPECT_EQ(s.msgs[1].payload.size(), 131072u);
  EXPECT_EQ(s.msgs[2].payload.size(), 131072u);
  EXPECT_EQ(s.msgs[3].payload.size(), 37856u);
  EXPECT_EQ(s.msgs[1].payload + s.msgs[2].payload + s.msgs[3].payload, content);
  EXPECT_EQ(calls, (std::vector<std::tuple<uint64_t, uint64_t, std::string>>{
                       {131072, 300000, "a.txt"}, {262144, 300000, "a.txt"}, {300000, 300000, "a.txt"}}));
}

TEST(ViewerFiles, PasteBatchOfFoldersAndFiles) {
  zp::testing::TempDir tmp("dvsend");
  spit(tmp.path() / "Photos" / "x.jpg", "xx");
  spit(tmp.path() / "Photos" / "sub" / "y.jpg", "");
  spit(tmp.path() / "a.txt", "");
  fs::create_directories(tmp.path() / "Empty");
  Peer peer;
  Viewer v("5", "", "", peer.options());
  v.connect();
  int progress_calls = 0;
  const auto p = [&](const std::string& n) { return (tmp.path() / n).string(); };
  EXPECT_EQ(v.send_files({p("Photos") + "/", p("a.txt"), p("Empty"), p("missing")}, true,
                         [&](uint64_t, uint64_t total, const std::string&) {
                           EXPECT_EQ(total, 2u);
                           ++progress_calls;
                         }),
            2u);
  EXPECT_EQ(progress_calls, 1);
  const Sent s = batch(peer, v);
  ASSERT_EQ(s.kinds(), "fdefefeP");
  const std::string id = parse_json(s.msgs[0].payload)["batch"];
  const std::pair<size_t, std::string> heads[] = {
      {0, R"({"name": "x.jpg", "rel": "Photos/x.jpg", "size": 2, "batch": ")" + id + R"(", "paste": true})"},
      {3, R"({"name": "y.jpg", "rel": "Photos/sub/y.jpg", "size": 0, "batch": ")" + id + R"(", "paste": true})"},
      {5, R"({"name": "a.txt", "rel": "a.txt", "size": 0, "batch": ")" + id + R"(", "paste": true})"},
  };
  for (const auto& [i, text] : heads) EXPECT_EQ(s.msgs[i].payload, text);
  EXPECT_EQ(s.msgs[7].payload, R"({"batch": ")" + id + R"(", "tops": ["Photos", "a.txt", "Empty", "missing"]})");
}

TEST(ViewerFiles, FileThatCannotBeOpenedStopsTheBatchBeforeItsHeader) {
  zp::testing::TempDir tmp("dvsend");
  spit(tmp.path() / "one.txt", "1");
  spit(tmp.path() / "two.txt", "2");
  Peer peer;
  Viewer v("5", "", "", peer.options());
  v.connect();
  // Gone between the listing and its turn.
  const auto drop = [&](uint64_t, uint64_t, const std::string&) { fs::remove(tmp.path() / "two.txt"); };
  EXPECT_THROW(v.send_files({tmp.file("one.txt"), tmp.file("two.txt")}, true, drop), std::system_error);
  EXPECT_EQ(batch(peer, v).kinds(), "fde");
}

TEST(ViewerFiles, BatchesNeverInterleaveAndStopWithTheSession) {
  zp::testing::TempDir tmp("dvsend");
  spit(tmp.path() / "a.bin", bytes(600000, 1));
  spit(tmp.path() / "b.bin", bytes(600000, 2));
  Peer peer;
  Viewer v("5", "", "", peer.options());
  v.connect();
  std::thread other([&] { v.send_file(tmp.file("a.bin")); });
  v.send_file(tmp.file("b.bin"));
  other.join();
  EXPECT_EQ(batch(peer, v).kinds(), "fddddde" "fddddde");
  EXPECT_EQ(v.send_file(tmp.file("a.bin")), 0u);  // after the end: nothing
  EXPECT_EQ(peer.got.size(), 15u);
}

}  // namespace
}  // namespace zp::dvdesk
