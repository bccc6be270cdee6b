// The desktop layer's portable parts: the records sent to Windows, the
// dialog buffer, the injection counters, the simple form and changed_rects.
#include <gtest/gtest.h>

#include "platform/changed_rects.h"
#include "platform/desk_forms.h"
#include "platform/desk_records.h"

namespace zp::desk {
namespace {

TEST(DeskRecords, MousePositionsAndFlags) {
  struct Pos {
    int x, sw, want;
  };
  const Pos positions[] = {{1919, 1920, 65535}, {0, 1920, 0},   {960, 1920, 32784}, {-5, 1920, -170},
                           {3, 0, 3 * 65535},   {3, 1, 3 * 65535}, {2000, 1920, 68301}};
  for (const auto& p : positions) {
    EXPECT_EQ(mouse_record(0, 0, p.x, 0, 0, p.sw, 10).dx, p.want) << p.x << "/" << p.sw;
    EXPECT_EQ(mouse_record(0, 0, 0, p.x, 0, 10, p.sw).dy, p.want) << p.x << "/" << p.sw;
  }
  struct Kind {
    int kind, button;
    uint32_t flags;
  };
  const Kind kinds[] = {{0, 1, 0x8001}, {1, 1, 0x8003}, {1, 2, 0x8021}, {1, 3, 0x8009}, {1, 0, 0x8001},
                        {1, 4, 0x8001}, {2, 1, 0x8005}, {2, 2, 0x8041}, {2, 3, 0x8011}, {2, 9, 0x8001},
                        {3, 0, 0x8801}, {3, 2, 0x8801}, {4, 1, 0x8001}, {255, 3, 0x8001}};
  for (const auto& k : kinds) {
    const MouseRecord r = mouse_record(k.kind, k.button, 5, 5, -120, 100, 100);
    EXPECT_EQ(r.flags, k.flags) << k.kind << "," << k.button;
    EXPECT_EQ(r.data, k.kind == 3 ? 0xFFFFFF88u : 0u) << k.kind << "," << k.button;
  }
}

TEST(DeskRecords, KeyFlags) {
  EXPECT_EQ(key_flags(46, true), 0x1u);
  EXPECT_EQ(key_flags(46, false), 0x3u);
  EXPECT_EQ(key_flags(65, false), 0x2u);
  EXPECT_EQ(key_flags(65, true), 0x0u);
  for (int vk : {33, 40, 44, 91, 93, 111, 144, 163, 165}) EXPECT_EQ(key_flags(vk, true), 0x1u) << vk;
  for (int vk : {17, 18, 162, 164, 13}) EXPECT_EQ(key_flags(vk, true), 0x0u) << vk;
}

TEST(DeskRecords, DropFilesBlock) {
  const std::string header("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 20);
  EXPECT_EQ(drop_files_block({"A", "B"}), header + std::string("A\0\0\0B\0\0\0\0\0", 10));
  EXPECT_EQ(drop_files_block({}), header + std::string(4, '\0'));
  EXPECT_EQ(drop_files_block({}).size(), 24u);
  // Names travel as UTF-16LE, beyond the basic plane as surrogate pairs.
  EXPECT_EQ(drop_files_block({"ə😀"}).substr(20), std::string("\x59\x02\x3d\xd8\x00\xde\0\0\0\0", 10));
  EXPECT_EQ(from_utf16le(utf16le("C:\\Qovluq\\ş😀.txt")), "C:\\Qovluq\\ş😀.txt");
}

TEST(DeskRecords, DialogBuffer) {
  using V = std::vector<std::string>;
  const std::string tail(40, '\0');  // the rest of the buffer
  EXPECT_EQ(split_dialog_buffer("C:\\a\\r.pdf" + tail, '\\'), V{"C:\\a\\r.pdf"});
  EXPECT_EQ(split_dialog_buffer(std::string("C:\\a\0x.txt\0y.txt\0", 17) + tail, '\\'), (V{"C:\\a\\x.txt", "C:\\a\\y.txt"}));
  EXPECT_EQ(split_dialog_buffer(std::string("C:\\\0x.txt\0y.txt\0", 16) + tail, '\\'), (V{"C:\\x.txt", "C:\\y.txt"}));
  EXPECT_EQ(split_dialog_buffer(std::string("/\0x\0", 4) + tail, '/'), V{"/x"});
  EXPECT_EQ(split_dialog_buffer(tail, '\\'), V{});
  EXPECT_EQ(split_dialog_buffer("", '/'), V{});
}

std::vector<std::string> g_lines;
void _keep(const std::vector<std::string>& parts) {
  std::string line;
  for (const auto& p : parts) line += (line.empty() ? "" : " ") + p;
  g_lines.push_back(line);
}

TEST(DeskRecords, RefusalsCountedAndFirstThreeLogged) {
  set_desk_log(_keep);
  const int64_t n0 = INJ.n, ok0 = INJ.ok;
  ASSERT_EQ(n0, ok0) << "no refusal before this test";
  count_injection(true, 0);
  count_injection(false, 5);
  count_injection(false, 0, XTEST);  // X11 names its own call and has no record size
  count_injection(false, 0);
  count_injection(false, 87);
  set_desk_log(nullptr);
  EXPECT_EQ(INJ.n - n0, 5);
  EXPECT_EQ(INJ.ok - ok0, 1);
  EXPECT_EQ(INJ.err, 87);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"SendInput alınmadı, xəta: 5 ölçü: 40", "XTest alınmadı, xəta: -1",
                                               "SendInput alınmadı, xəta: -1 ölçü: 40"}));
}

int box_left(const pic::Picture& p) {
  for (int x = 0; x < p.width; ++x) {
    const uint8_t* px = p.row(150) + x * 3;
    if (px[0] == 22 && px[1] == 163 && px[2] == 74) return x;
  }
  return -1;
}

TEST(SimpleDesk, TestPictureCountingAndMemoryClipboard) {
  auto d = make_simple_desk();
  EXPECT_EQ(d->form(), Form::simple);
  auto g = d->grabber();
  pic::Picture first = g->grab(true);
  EXPECT_EQ(first.width, 800);
  EXPECT_EQ(first.height, 600);
  EXPECT_EQ(box_left(first), 41);
  EXPECT_EQ(first.row(150)[41 * 3 + 100 * 3], 22);  // 101 pixels wide, right edge included
  EXPECT_NE(first.row(150)[42 * 3 + 100 * 3], 22);
  EXPECT_EQ(first.data, test_picture(1).data);
  int white = 0;
  for (int y = 20; y < 34; ++y)
    for (int x = 20; x < 200; ++x) white += first.row(y)[x * 3] == 255;
  EXPECT_GT(white, 50) << "caption";
  for (int i = 2; i < 300; ++i) g->grab(false);
  const pic::Picture p300 = g->grab(false);
  EXPECT_EQ(box_left(p300), 40);
  EXPECT_EQ(box_left(first), 41) << "an earlier frame is left alone";
  g->close();

  const int64_t n0 = INJ.n, ok0 = INJ.ok, err0 = INJ.err;
  for (int i = 0; i < 5; ++i) d->inject_mouse(i % 4, 1, i, i, 0, 0, 0);
  for (int i = 0; i < 5; ++i) d->inject_key(65 + i, i % 2);
  EXPECT_EQ(INJ.n - n0, 10);
  EXPECT_EQ(INJ.ok - ok0, 10);
  EXPECT_EQ(INJ.err, err0);

  EXPECT_EQ(d->clip_seq(), 0);
  EXPECT_EQ(d->clip_get(), std::string());
  EXPECT_TRUE(d->clip_files().empty());
  EXPECT_TRUE(d->clip_set("x"));
  EXPECT_TRUE(d->clip_set_files({"/a"}));
  EXPECT_EQ(d->clip_seq(), 2);
  EXPECT_EQ(d->clip_get(), "x");
  auto files = d->clip_files();
  EXPECT_EQ(files, std::vector<std::string>{"/a"});
  files.push_back("/b");
  EXPECT_EQ(d->clip_files().size(), 1u);
  EXPECT_TRUE(d->clip_set(std::nullopt));
  EXPECT_EQ(d->clip_get(), std::nullopt);
  EXPECT_TRUE(d->pick_files_dialog(PICK_TITLE, {}).empty());
}

pic::Picture frame(int w, int h) { return pic::Picture(w, h, pic::Mode::Rgb, pic::Colour(10, 20, 30)); }

// A copy of `base` with one channel of each given pixel changed.
pic::Picture touched(const pic::Picture& base, std::initializer_list<std::pair<int, int>> pixels) {
  pic::Picture p = base;
  for (auto [x, y] : pixels) p.row(y)[x * 3 + 2] ^= 1;
  return p;
}

TEST(ChangedRects, Tiles) {
  using R = std::vector<Rect>;
  const pic::Picture a = frame(800, 600);
  EXPECT_EQ(changed_rects(&a, a), R{});
  EXPECT_EQ(changed_rects(nullptr, a), (R{{0, 0, 800, 600}}));
  const pic::Picture big = frame(1024, 768);
  EXPECT_EQ(changed_rects(&big, a), (R{{0, 0, 800, 600}}));
  struct Case {
    std::initializer_list<std::pair<int, int>> pixels;
    R want;
  };
  const Case cases[] = {
      {{{70, 10}}, {{64, 0, 64, 64}}},
      {{{10, 10}, {100, 10}}, {{0, 0, 128, 64}}},
      {{{10, 10}, {200, 10}}, {{0, 0, 64, 64}, {192, 0, 64, 64}}},
      {{{10, 10}, {10, 70}}, {{0, 0, 64, 128}}},
      {{{10, 10}, {200, 10}, {10, 70}, {200, 70}}, {{0, 0, 64, 64}, {192, 0, 64, 64}, {0, 64, 64, 64}, {192, 64, 64, 64}}},
      {{{799, 599}}, {{768, 576, 32, 24}}},
      {{{130, 300}, {260, 300}, {200, 300}}, {{128, 256, 192, 64}}},
  };
  for (const auto& c : cases) EXPECT_EQ(changed_rects(&a, touched(a, c.pixels)), c.want);

  const pic::Picture s = frame(100, 100);
  EXPECT_EQ(changed_rects(&s, touched(s, {{90, 5}})), (R{{64, 0, 36, 64}}));
  const pic::Picture m = frame(640, 480);
  EXPECT_EQ(changed_rects(&m, touched(m, {{5, 470}})), (R{{0, 448, 64, 32}}));
}

TEST(ChangedRects, WholeFrameOnlyAboveSixTenths) {
  const pic::Picture m = frame(640, 480);
  pic::Picture cur = m;
  for (int ty = 0; ty < 4; ++ty)
    for (int tx = 0; tx < 10; ++tx) cur = touched(cur, {{tx * 64 + 7, ty * 64 + 9}});
  for (int tx = 0; tx < 5; ++tx) cur = touched(cur, {{tx * 64 + 63, 4 * 64}});
  EXPECT_EQ(changed_rects(&m, cur), (std::vector<Rect>{{0, 0, 640, 256}, {0, 256, 320, 64}}));
  cur = touched(cur, {{5 * 64, 4 * 64 + 63}});
  EXPECT_EQ(changed_rects(&m, cur), (std::vector<Rect>{{0, 0, 640, 480}}));
}

}  // namespace
}  // namespace zp::desk
