#include <gtest/gtest.h>

#include <functional>

#include "remote/dvdesk_msg.h"
#include "tests/testutil.h"

namespace zp::dvdesk {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Every kind both ways: the packed payload, and what unpacking it gives back.
TEST(Codec, EachKindBothWays) {
  struct Case {
    const char* kind;
    std::string packed;
    std::string want;
    std::function<bool(const std::string&)> round_trip;
  };
  const Info info{1920, 1080, 960, 540, "Mağaza", "1.3"};
  const Stats stats{5, 10, 0, 3, 250, 12, 3, 960, 540};
  const Listing listing{7, {"a.txt", "b"}};
  const HostFile hf{"docs\\a.txt", 300000, 2};
  const PutFile pf{"a.txt", "x/a.txt", 5, "1700000000000", true};
  const Paste paste{"1700000000000", {"x", "y.txt"}};
  const Strip strip{16, 32, 64, 8, "JPEGDATA"};
  const Mouse mouse{1, 3, 960, -5, 0};
  const Key key{65, true};
  const ViewSize view{1280, 720};
  const std::vector<Case> cases = {
      {"I", pack_info(info),
       "{\"w\": 1920, \"h\": 1080, \"fw\": 960, \"fh\": 540, \"name\": \"Ma\\u011faza\", \"ver\": \"1.3\"}",
       [&](const std::string& p) { return unpack_info(p) == info; }},
      {"S", pack_stats(stats),
       "{\"rx\": 5, \"inj\": 10, \"err\": 0, \"frames\": 3, \"rtt\": 250, \"kbps\": 12, \"lvl\": 3, \"fw\": 960, "
       "\"fh\": 540}",
       [&](const std::string& p) { return unpack_stats(p) == stats; }},
      {"L", pack_listing(listing), "{\"n\": 7, \"names\": [\"a.txt\", \"b\"]}",
       [&](const std::string& p) { return unpack_listing(p) == listing; }},
      {"g", pack_host_file(hf), "{\"rel\": \"docs\\\\a.txt\", \"size\": 300000, \"total\": 2}",
       [&](const std::string& p) { return unpack_host_file(p) == hf; }},
      {"k", pack_host_done({0, true}), "{\"n\": 0, \"cancel\": true}",
       [&](const std::string& p) { return unpack_host_done(p) == HostDone{0, true}; }},
      {"k", pack_host_done({3, false}), "{\"n\": 3}",
       [&](const std::string& p) { return unpack_host_done(p) == HostDone{3, false}; }},
      {"n", pack_note("3 element yapışdırıldı"), "{\"ok\": true, \"name\": \"3 element yap\\u0131\\u015fd\\u0131r\\u0131ld\\u0131\"}",
       [&](const std::string& p) { return unpack_note(p) == "3 element yapışdırıldı"; }},
      {"f", pack_put_file(pf),
       "{\"name\": \"a.txt\", \"rel\": \"x/a.txt\", \"size\": 5, \"batch\": \"1700000000000\", \"paste\": true}",
       [&](const std::string& p) { return unpack_put_file(p) == pf; }},
      {"P", pack_paste(paste), "{\"batch\": \"1700000000000\", \"tops\": [\"x\", \"y.txt\"]}",
       [&](const std::string& p) { return unpack_paste(p) == paste; }},
      {"F", pack_strip(strip), bytes({0, 16, 0, 32, 0, 64, 0, 8}) + "JPEGDATA",
       [&](const std::string& p) { return unpack_strip(p) == strip; }},
      {"M", pack_mouse(mouse), bytes({1, 3, 0x03, 0xc0, 0xff, 0xfb, 0, 0}),
       [&](const std::string& p) { return unpack_mouse(p) == mouse; }},
      {"K", pack_key(key), bytes({0, 65, 1}), [&](const std::string& p) { return unpack_key(p) == key; }},
      {"V", pack_view(view), bytes({0x05, 0x00, 0x02, 0xd0}),
       [&](const std::string& p) { return unpack_view(p) == view; }},
      {"Q", pack_quality(2), bytes({2}), [](const std::string& p) { return unpack_quality(p) == 2; }},
      {"C", pack_text("mətn"), "mətn", [](const std::string& p) { return unpack_text(p) == "mətn"; }},
      {"G", pack_get(true), "pick", [](const std::string& p) { return unpack_get_pick(p); }},
      {"G", pack_get(false), "", [](const std::string& p) { return !unpack_get_pick(p); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.packed, c.want) << c.kind;
    EXPECT_TRUE(c.round_trip(c.packed)) << c.kind;
  }
}

TEST(Codec, SenderLimits) {
  // Points and wheel are clamped to 16 bits, sizes to 1..65535, key codes masked.
  EXPECT_EQ(pack_mouse({3, 0, 40000, -40000, -120}), bytes({3, 0, 0x7f, 0xff, 0x80, 0x00, 0xff, 0x88}));
  EXPECT_EQ(pack_view({0, 70000}), bytes({0, 1, 0xff, 0xff}));
  EXPECT_EQ(pack_key({65536 + 65, false}), bytes({0, 65, 0}));
  // Bytes that do not fit are refused before anything is sent.
  EXPECT_THROW(pack_quality(256), PayloadError);
  EXPECT_THROW(pack_mouse({256, 0, 0, 0, 0}), PayloadError);
  EXPECT_THROW(pack_mouse({0, -1, 0, 0, 0}), PayloadError);
  EXPECT_THROW(pack_strip({0, 0, 70000, 1, ""}), PayloadError);
  // An "X" text is cut at 400 bytes, even inside a character; the reader replaces the half.
  std::string text(399, 'a');
  text += "ə";
  const std::string bye = pack_bye(text);
  EXPECT_EQ(bye.size(), 400u);
  EXPECT_EQ(unpack_text(bye), std::string(399, 'a') + "\xEF\xBF\xBD");
}

TEST(Codec, ReaderRulesAndRefusals) {
  EXPECT_EQ(unpack_quality(""), 3);
  const Info i = unpack_info("{\"w\": 800, \"h\": 600}");
  EXPECT_EQ(i.fw, 800);
  EXPECT_EQ(i.fh, 600);
  EXPECT_EQ(unpack_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  const std::vector<std::function<void()>> refused = {
      [] { unpack_mouse(std::string(7, '\0')); },
      [] { unpack_mouse(std::string(9, '\0')); },
      [] { unpack_key(std::string(2, '\0')); },
      [] { unpack_view(std::string(5, '\0')); },
      [] { unpack_strip(std::string(7, '\0')); },
      [] { unpack_info("not json"); },
      [] { unpack_info("[1, 2]"); },
      [] { unpack_info("{\"w\": \"wide\"}"); },
      [] { unpack_paste("{\"batch\": \"1\", \"tops\": \"x\"}"); },
  };
  for (size_t n = 0; n < refused.size(); ++n) EXPECT_THROW(refused[n](), PayloadError) << n;
  EXPECT_EQ(zp::testing::error_text<PayloadError>([] { unpack_mouse(std::string(7, '\0')); }),
            "mesajın ölçüsü səhvdir: M 7 bayt");
}

}  // namespace
}  // namespace zp::dvdesk
