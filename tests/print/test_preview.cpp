// The receipt preview picture and its API operation.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/zp_app.h"
#include "core/pyvalue.h"
#include "print/code128.h"
#include "print/receipt_pictures.h"
#include "print/receipt_preview.h"
#include "sale/zp_logic.h"
#include "tests/print/print_fixture.h"

namespace zp::testing {
namespace {

using pic::Picture;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZP_FIXTURES) + "/print/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  std::sort(out.begin(), out.end());
  return out;
}

// The barcode, the shop QR code and the bonus link read back from the page, at both paper widths.
TEST_F(PrintTest, PreviewCodesReadBack) {
  const std::string url = labels.sample_sale()["_sample_url"].get<std::string>();
  for (auto [cols, page_width] : {std::pair{32, 424}, std::pair{48, 616}}) {
    const std::string png_url =
        labels.receipt_preview(Rec{{"receipt_cols", cols}, {"receipt_qr", "https://shop.test/menu?id=7"}});
    const std::string path = data_url_file(png_url, "preview" + std::to_string(cols) + ".png");
    const Picture page = pic::decode_image(base64_decode(png_url.substr(22)).value());
    EXPECT_EQ(page.width, page_width);
    EXPECT_EQ(sorted_lines(zbar(path)), (std::vector<std::string>{"ZP1024", url, "https://shop.test/menu?id=7"}))
        << cols;
  }
}

TEST_F(PrintTest, PreviewLogoFromDataUrlOrBareBase64) {
  const std::string b64 = base64_encode(fixture("logo_alpha.png"));
  const std::string plain = labels.receipt_preview(Rec{{"receipt_logo", ""}});
  const std::string as_url = labels.receipt_preview(Rec{{"receipt_logo", "data:image/png;base64," + b64}});
  const std::string wrapped = b64.substr(0, 60) + "\r\n" + b64.substr(60);
  EXPECT_EQ(labels.receipt_preview(Rec{{"receipt_logo", wrapped}}), as_url);
  const Picture with = pic::decode_image(base64_decode(as_url.substr(22)).value());
  const Picture without = pic::decode_image(base64_decode(plain.substr(22)).value());
  // 60 % of 576 dots: 345 wide, 172.5 high going to the even 172, plus 8 dots around.
  EXPECT_EQ(with.height - without.height, 172 + 8);

  // Stored logos count unless an unsaved value (even an empty one) replaces them.
  store.set_meta("receipt_logo", b64);
  EXPECT_EQ(labels.receipt_preview(Rec::object()), as_url);
  EXPECT_EQ(labels.receipt_preview(Rec{{"receipt_logo", ""}}), plain);
  // A width with letters, a text that is no picture, or a picture above 16 megapixels: no logo, no error.
  EXPECT_EQ(labels.receipt_preview(Rec{{"receipt_logo_w", "60a"}}), plain);
  EXPECT_EQ(labels.receipt_preview(Rec{{"receipt_logo", "bm90IGEgcGljdHVyZQ=="}}), plain);
  std::string huge = fixture("logo_alpha.png");
  huge.replace(16, 8, std::string("\x00\x00\x10\x00\x00\x00\x10\x00", 8));  // 4096 x 4096 declared
  EXPECT_EQ(labels.receipt_preview(Rec{{"receipt_logo", base64_encode(huge)}}), plain);
  // Widths are held between 20 and 100 per cent.
  const std::pair<const char*, int> widths[] = {{"10", 115}, {"150", 576}, {"-5", 115}, {"", 345}};
  for (auto [w, dots] : widths) {
    const std::string u = labels.receipt_preview(Rec{{"receipt_logo_w", w}});
    const Picture p = pic::decode_image(base64_decode(u.substr(22)).value());
    EXPECT_EQ(p.height - without.height, static_cast<int>(std::nearbyint(dots / 2.0)) + 8) << w;
  }
}

// How far `f` takes the peak of the address space past where it started, in a
// child process of its own (a fork starts its peak afresh), in bytes.
int64_t peak_growth(const std::function<void()>& f) {
  auto vm_peak = [] {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmPeak:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return -1LL;
  };
  int fd[2];
  if (::pipe(fd) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int64_t before = vm_peak();
    f();
    const int64_t grown = vm_peak() - before;
    (void)!::write(fd[1], &grown, sizeof grown);
    ::_exit(0);
  }
  ::close(fd[1]);
  int64_t grown = -1;
  if (::read(fd[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  ::close(fd[0]);
  ::waitpid(pid, nullptr, 0);
  return grown;
}

// A 1 x 1 PNG whose text chunk declares 1.5 GB and carries ten bytes: what a
// logo costs follows from its sides, not from what its chunks declare.
TEST_F(PrintTest, PreviewLogoCostIsBoundedByItsSides) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
  };
  const std::string ihdr = "IHDR" + be32(1) + be32(1) + std::string("\x08\x00\x00\x00\x00", 5);
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(0x3a7e9b55);  // IHDR's CRC
  png += be32(1'500'000'000) + std::string("tEXtComment\0ab", 14);
  ASSERT_EQ(png.size(), 51u);
  store.set_meta("receipt_logo", base64_encode(png));
  const int64_t logo = peak_growth([&] { labels.receipt_preview(Rec::object()); });
  const int64_t plain = peak_growth([&] { labels.receipt_preview(Rec{{"receipt_logo", ""}}); });
  ASSERT_GE(logo, 0);
  ASSERT_GE(plain, 0);
  EXPECT_LT(logo - plain, 64 << 20);
}

TEST_F(PrintTest, PreviewPiecesAndStandIns) {
  const MetaView meta(store);
  ReceiptLayout r;
  r.cols = 48;
  r.lines = {{"a", ""}, {"", ""}, {"b", "C"}, {"ZP1", "BAR"}, {"", "C"}, {"https://q.test", "QRS"},
             {std::string(5000, 'q'), "QR"}, {"not json", "BONUS"},
             {R"({"name": "N", "earned": 0, "balance": 1, "code": "1", "url": ")" + std::string(5000, 'u') + "\"}",
              "BONUS"}};
  const std::vector<Picture> pieces = receipt_pieces(r, 576, meta);
  ASSERT_EQ(pieces.size(), 7u);  // a | b | barcode | blank C line | QRS | QR placeholder | stand-in block
  EXPECT_EQ(pieces[2].height, 70);
  EXPECT_EQ(pieces[3].height, text_lines_height({{"", "C"}}, 48, 576));
  EXPECT_EQ(pieces[5].height, 130);
  EXPECT_EQ(pieces[6].height, 38 + 8 * 25 + 24 + 3);
  // The stand-in pattern depends on the link alone.
  EXPECT_EQ(lookalike_qr("x"), lookalike_qr("x"));
  EXPECT_NE(lookalike_qr("x"), lookalike_qr("y"));
  EXPECT_TRUE(lookalike_qr("x")[24][6]);

  // Barcode modules: 101 of them are 3 dots wide from column 136 (576) or 40 (384).
  const std::string modules = code128_modules("ABCDEFG");
  ASSERT_EQ(modules.size(), 112u);
  r.lines = {{"ABCDEFG", "BAR"}};
  const Picture bar = receipt_pieces(r, 576, meta)[0];
  int first = 0;
  while (bar.grey_at(first, 30) != 0) ++first;
  EXPECT_EQ(first, (576 - 112 * 3) / 2);

  // A header of many short lines, or one very long line, from the screen: refused, or drawn cut at the edge.
  std::string header;
  for (int i = 0; i < 100000; ++i) header += "a\n";
  EXPECT_EQ(error_text<ZpError>([&] { labels.receipt_preview(Rec{{"receipt_header", header}}); }),
            "Çekin şəkli çox uzundur");
  EXPECT_EQ(labels.receipt_preview(Rec{{"receipt_footer", std::string(3000000, 'x')}}).substr(0, 22),
            "data:image/png;base64,");

  // A receipt taller than the page budget is refused before it is drawn.
  r.lines.assign(5000, ReceiptLine{"x", "H"});
  EXPECT_EQ(error_text<ZpError>([&] { receipt_pieces(r, 576, meta); }), "Çekin şəkli çox uzundur");
}

TEST_F(PrintTest, PreviewOperationThroughTheApi) {
  std::unique_ptr<FiscalLink> link = std::make_unique<NoFiscal>(store);
  auto printer = std::make_unique<Labels>(store, *link);
  Vuvov engine(store, dir.path().string(), nullptr, std::move(link), std::move(printer));
  App app(store, engine, dir.file("web"), [](const std::string&) {});
  const User user = std::make_shared<const Rec>(Rec{{"name", "Kassir Kamal"}, {"role", "kassir"}});
  const Rec r = app.api("receipt_preview", Rec{{"meta", Rec{{"receipt_cols", 32}, {"shop_name", "Market 7"}}}}, user);
  const std::string png = r["png"].get<std::string>();
  EXPECT_EQ(pic::decode_image(base64_decode(png.substr(22)).value()).width, 424);
  EXPECT_EQ(store.meta("shop_name", "-"), "");  // nothing stored
  for (const Rec& meta : {Rec(), Rec::object(), Rec("")})
    EXPECT_EQ(app.api("receipt_preview", Rec{{"meta", meta}}, user)["png"], engine.receipt_preview(Rec::object()));
  EXPECT_THROW(app.api("receipt_preview", Rec{{"meta", Rec::array({1})}}, user), ValueError);
}

}  // namespace
}  // namespace zp::testing
