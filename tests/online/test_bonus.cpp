// The web bonus: identities against sha256sum and openssl, the list over a
// real database, and the signed upload read back by python's email parser,
// gzip and openssl on a fake site.
#include <gtest/gtest.h>

#include <ctime>

#include "core/text.h"
#include "core/timeutil.h"
#include "online/zp_bonus.h"
#include "store/sqlite.h"
#include "store/zp_store.h"
#include "tests/online/fake_site.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;
using namespace zp_bonus;

// Output of a shell command run in `dir`.
std::string out_of(const fs::path& dir, const std::string& cmd) {
  const fs::path out = dir / "out.txt";
  // A failed command gives a text that no expected value equals, so it can't pass for empty
  // output. In a pipeline only the last command's exit status counts.
  if (!sh(dir, "(" + cmd + ") > out.txt")) return "<failed>";
  return strip(read_file(out));
}

// Each test gets its own folder and database. The folder is declared before the store, so it
// exists when the database is opened and is removed only after the store is gone.
class Bonus : public ::testing::Test {
 protected:
  TempDir tmp;
  DataStore store{(tmp / "z.db").string()};

  void exec(const std::string& sql, const Params& p = {}) {
    Conn c = store.db();
    c.execute(sql, p);
  }
  // The phone is a Rec, so a test can store null as well as text.
  void customer(const std::string& code, const Rec& phone) {
    exec("INSERT INTO customers (code, name, phone) VALUES (?, ?, ?)", {code, "Ad " + code, phone});
  }
  // The defaults make an ordinary sale of this till; a test passes another kind or a nonzero syn
  // for rows that the list must pass over.
  void sale(const std::string& id, const std::string& cu, const std::string& at, double total, double earned,
            const std::string& kind = "sale", int syn = 0) {
    exec("INSERT INTO sales (id, kind, created_at, customer_code, total, bonus_earned, syn) VALUES (?, ?, ?, ?, ?, ?, ?)",
         {id, kind, at, cu, total, earned, syn});
  }
};

// Non-digits are dropped and the last nine digits kept, so the country code and the leading zero
// fall away and both spellings meet in 501234567. Eight digits are too few and give empty text.
// The Arabic-Indic digits show that digits are counted as characters, not bytes, and are kept as
// they are.
TEST_F(Bonus, PhoneNineAndHash) {
  struct Case {
    Rec phone;
    std::string nine;
  } cases[] = {{"+994 (50) 123-45-67", "501234567"}, {"050 123 45 67", "501234567"}, {"1234 5678", ""},
               {nullptr, ""},                          {"", ""},                        {994501234567, "501234567"},
               {"٠٥٠١٢٣٤٥٦٧", "٥٠١٢٣٤٥٦٧"}};
  for (const Case& c : cases) {
    EXPECT_EQ(phone9(c.phone), c.nine) << c.phone;
    // The expected hash is SHA-256 over a fixed prefix and the nine digits. A phone without nine
    // digits must give empty text, not the hash of the bare prefix; cut removes the file name that
    // sha256sum prints.
    const std::string want = c.nine.empty() ? "" : out_of(tmp.path(), "printf '%s' 'DVB1|" + c.nine + "' | sha256sum | cut -c1-64");
    EXPECT_EQ(phone_hash(c.phone), want) << c.phone;
  }
}

// A stored bonus_web decides alone: exactly "1" is on, and "yes" or " 1" is off even with a
// percent set. Only when it is empty does the percent decide, and then it must read as a number
// above zero; spaces around it are allowed, a decimal comma is not.
TEST_F(Bonus, Switch) {
  struct Case {
    const char *web, *pct;
    bool on;
  } cases[] = {{"1", "0", true},    {"0", "5", false},  {"", "0", false},  {"", "2.5", true}, {"", " 3 ", true},
               {"", "2,5", false},  {"", "abc", false}, {"", "", false},   {"yes", "5", false}, {" 1", "5", false}};
  for (const Case& c : cases) {
    store.set_meta("bonus_web", c.web);
    store.set_meta("bonus_pct", c.pct);
    EXPECT_EQ(is_on(store), c.on) << c.web << "/" << c.pct;
  }
}

TEST_F(Bonus, CodesFromTheShopKey) {
  const std::string key = "00112233445566778899aabbccddeeff";
  store.set_meta("bonus_web_key", key);
  bool leading_zero = false;
  for (int i = 0; i < 40; ++i) {
    const std::string cu = "C" + std::to_string(i);
    // The HMAC key is the bytes that the hex text stands for, not the text itself.
    const std::string mac =
        out_of(tmp.path(), "printf '%s' " + cu + " | openssl dgst -sha256 -mac HMAC -macopt hexkey:" + key +
                               " | sed 's/.*= //'");
    char want[8];
    // The first ten hex digits are read as one number, and its last four decimal digits are the
    // code, padded with zeros: 0000002711 is 10001 and gives 0001.
    std::snprintf(want, sizeof want, "%04llu", std::stoull(mac.substr(0, 10), nullptr, 16) % 10000);
    EXPECT_EQ(code(store, cu), want) << cu;
    leading_zero |= want[0] == '0';
  }
  EXPECT_TRUE(leading_zero);  // the table reaches a code below 1000

  // A lone till makes its key once; a short key is replaced there but kept on an extra till.
  store.set_meta("bonus_web_key", "");
  // With no key stored, this call has to make one and store it; the same code on the next call
  // shows that the key was kept.
  const std::string first = code(store, "C1");
  const std::string made = store.meta("bonus_web_key");
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(code(store, "C1"), first);
  store.set_meta("node_role", "vuvov");
  store.set_meta("bonus_web_key", std::string(30, 'a'));
  code(store, "C1");
  EXPECT_EQ(store.meta("bonus_web_key"), std::string(30, 'a'));
  // The same 30 characters are now too short, because the role is no longer that of an extra till.
  store.set_meta("node_role", "main");
  code(store, "C1");
  EXPECT_EQ(store.meta("bonus_web_key").size(), 32u);
}

// No key is stored when the eight threads start. If two of them each made a key, the earlier
// caller would hold a code from a key since overwritten, and it would differ from the code
// computed afterwards. Each thread writes only its own element, so the vector needs no lock.
TEST_F(Bonus, OneKeyWhenFirstCallersMeet) {
  std::vector<std::string> codes(8);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < codes.size(); ++i) ts.emplace_back([&, i] { codes[i] = code(store, "C7"); });
  for (auto& t : ts) t.join();
  for (const auto& c : codes) EXPECT_EQ(c, code(store, "C7"));
}

// The code and the link come together or not at all: both are empty when the bonus is off or the
// customer is missing.
TEST_F(Bonus, ReceiptPair) {
  const Rec cu = {{"code", "C1"}, {"phone", "050 123 45 67"}};
  store.set_meta("bonus_web", "0");
  store.set_meta("bonus_web_key", "00112233445566778899aabbccddeeff");
  EXPECT_EQ(receipt_info(store, cu), (std::pair<std::string, std::string>()));
  store.set_meta("bonus_web", "1");
  const auto [c, link] = receipt_info(store, cu);
  EXPECT_EQ(c, code(store, "C1"));
  // The link ends in 20 hex digits of the phone hash and the four digits of the code, 24
  // characters with nothing between them, so a reader has to split them by position.
  EXPECT_EQ(link, qr_base() + phone_hash("501234567").substr(0, 20) + c);
  EXPECT_EQ(u8_len(link) - u8_len(qr_base()), 24u);
  EXPECT_EQ(receipt_info(store, nullptr), (std::pair<std::string, std::string>()));
  EXPECT_EQ(receipt_info(store, Rec::object()), (std::pair<std::string, std::string>()));

  // Without a phone nothing is made; an extra till without a key prints nothing.
  store.set_meta("bonus_web_key", "");
  EXPECT_EQ(receipt_info(store, {{"code", "C1"}}), (std::pair<std::string, std::string>()));
  // Asking for a customer without a phone must not create a key as a side effect.
  EXPECT_EQ(store.meta("bonus_web_key"), "");
  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(receipt_info(store, cu), (std::pair<std::string, std::string>()));
  EXPECT_EQ(store.meta("bonus_web_key"), "");
}

TEST_F(Bonus, TheList) {
  store.set_meta("bonus_web_key", "00112233445566778899aabbccddeeff");
  // The letter takes two bytes in UTF-8, so the expected 150 letters show that the name is cut by
  // characters and not by bytes.
  std::string shop;
  for (int i = 0; i < 200; ++i) shop += "ə";
  store.set_meta("shop_name", shop);
  store.set_meta("bonus_web_msg", std::string(130, 'm'));
  store.set_meta("bonus_pct", "2.5");
  customer("A", "+994 50 123 45 67");
  customer("B", "050-123-45-67");  // the same nine digits: A's row stands
  customer("C", "055 765 43 21");
  customer("D", "1234567");  // too short
  customer("E", nullptr);
  // B's 99 must not show up or be added to A's balance. C's zero balance still earns it a row. A's
  // 2.675 lies slightly below the tie in binary and is listed as 2.67.
  exec("INSERT INTO bonus (code, balance) VALUES ('A', 2.675), ('B', 99), ('C', 0)");
  // Of A's four rows only s2 may supply the last purchase: r1 is later but a refund, x1 is later
  // but a copy, and s1 is older. So lb is s2's 0 and not the 0.5 earned on s1.
  sale("s1", "A", "2024-05-01T10:00:00", 10.125, 0.5);
  sale("s2", "A", "2024-05-02T11:00:00", 20.0, 0.0);   // the last purchase, refunded later
  sale("r1", "A", "2024-05-03T12:00:00", 20.0, 0.0, "refund");
  sale("x1", "A", "2024-06-01T12:00:00", 70.0, 7.0, "sale", 2);  // another till's copy
  const Rec list = payload(store);
  std::string shop150;
  for (int i = 0; i < 150; ++i) shop150 += "ə";
  const std::string ha = phone_hash("501234567"), hc = phone_hash("557654321");
  // The list carries a customer's code only as a hash, made over the phone hash and the code
  // together.
  auto ch = [&](const std::string& h, const std::string& cu) {
    return out_of(tmp.path(), "printf '%s' 'DVC1|" + h + "|" + code(store, cu) + "' | sha256sum | cut -c1-64");
  };
  const Rec want = {
      {"shop", shop150},
      {"rows", Rec::array({{{"h", ha}, {"c", ch(ha, "A")}, {"b", 2.67}, {"ld", "2024-05-02"}, {"ls", 20.0}, {"lb", 0}},
                           {{"h", hc}, {"c", ch(hc, "C")}, {"b", 0}, {"ld", ""}, {"ls", 0}, {"lb", 0}}})},
      {"pct", "2.5"},
      {"msg", std::string(120, 'm')},
      {"tel", ""},
      {"addr", ""},
      {"list", "1"}};
  EXPECT_EQ(to_json(list), to_json(want));
  // The bonus was stored as 0.0, yet it has to go out as an integer; a comparison of numbers alone
  // would not tell the two apart.
  EXPECT_TRUE(list["rows"][0]["lb"].is_number_integer());
  struct Case {
    const char* stored;
    // Only a stored "0" turns the flag off here; empty and other text leave it on.
    const char* list;
  } lists[] = {{"0", "0"}, {"no", "1"}, {"", "1"}};
  for (const Case& c : lists) {
    store.set_meta("bonus_list", c.stored);
    EXPECT_EQ(payload(store)["list"], c.list);
  }
}

// 5 June of this year, 14:03 local time.
std::time_t june5() {
  // Years count from 1900 and months from 0, so this is June 2024. The -1 lets mktime work out
  // daylight saving itself, which keeps the local time at 14:03 in any zone.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 5;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The sender works against a fake site with a clock that stands still until a test assigns now.
// The sender is declared last and so destroyed first, while the site, the clock and the store it
// uses still exist.
class BonusSend : public Bonus {
 protected:
  FakeSite fake;
  std::string secret = std::string(32, '\x5a');
  std::time_t now = june5();
  std::unique_ptr<BonusWeb> bw;

  void SetUp() override {
    store.set_meta("bonus_web", "1");
    store.set_meta("bonus_web_key", "00112233445566778899aabbccddeeff");
    customer("A", "0501234567");
    reply({{"body", R"({"ok": true, "n": 12})"}});
    bw = make();
  }
  // The clock reads now at each call, but the secret is copied into the config, so a test that
  // changes the secret must call make again.
  std::unique_ptr<BonusWeb> make() {
    BonusWebConfig c;
    c.upload.site = fake.site();
    c.upload.secret = secret;
    c.upload.clock = [this] { return now; };
    return std::make_unique<BonusWeb>(store, [] { return std::string("MID"); }, "1.44", c);
  }
  // This replaces the whole route table, so the latest answer holds until the next call.
  void reply(const Rec& answer) { fake.routes({{"/bonus/api.php", answer}}); }
  size_t uploads() { return fake.log().size(); }
  // Gives the error's text, or empty text when the send succeeds. It forces by default, so the
  // six-hour wait can't hide an error.
  std::string send_error(bool force = true, bool off = false) {
    try {
      bw->send(force, off);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(BonusSend, TheUploadByteForByte) {
  std::string shop;
  // Each tenth character is a space, the very first included, so the query below also shows that
  // the name is not trimmed.
  for (int i = 0; i < 120; ++i) shop += i % 10 ? "ş" : " ";
  store.set_meta("shop_name", shop);
  EXPECT_EQ(bw->send(), (Rec{{"ok", true}, {"n", 12}}));
  const Rec req = fake.log().back();
  // The raw body, back from the log's latin-1 text.
  std::string body;
  // The log holds each byte as the character of the same number, so narrowing each character gives
  // the byte back.
  for (char32_t c : u8_decode(req["body"].get<std::string>())) body.push_back(static_cast<char>(c));
  write_file(tmp / "body.bin", body);
  const std::string ct = req["headers"]["Content-Type"];
  write_file(tmp / "ct.txt", ct);
  // Python's parser splits the form independently of the sender and writes each part to a file
  // named after it: f.out is the packed list and sig.out the signature.
  ASSERT_TRUE(sh(tmp.path(), "/usr/bin/python3 -c \""
                             "import email.parser\n"
                             "raw = open('body.bin','rb').read()\n"
                             "ct = open('ct.txt').read().encode()\n"
                             "msg = email.parser.BytesParser().parsebytes(b'Content-Type: ' + ct + b'\\r\\n\\r\\n' + raw)\n"
                             "for p in msg.get_payload():\n"
                             "    open(p.get_param('name', header='content-disposition') + '.out', 'wb').write(p.get_payload(decode=True))\n"
                             "\" && gzip -dc f.out > list.json"));
  EXPECT_EQ(read_file(tmp / "list.json"), to_json(payload(store)));
  // Boundary: a version-4 UUID's hex; nothing around the parts.
  const std::string b = ct.substr(ct.find("boundary=") + 9);
  ASSERT_EQ(b.size(), 13u + 32);
  EXPECT_EQ(b.substr(0, 13), "----ZelmoPlus");
  // In the 32 hex digits the version is the 13th and the variant the 17th; 13 is also the length
  // of the prefix before them.
  EXPECT_EQ(b[13 + 12], '4');
  EXPECT_NE(std::string("89ab").find(b[13 + 16]), std::string::npos);
  EXPECT_TRUE(starts_with(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"sig\"\r\n\r\n"));
  EXPECT_TRUE(ends_with(body, "\r\n--" + b + "--\r\n"));
  // The query, and the signature openssl makes over the text with its five bars.
  const std::string ts = std::to_string(static_cast<long long>(now));
  std::string n100;
  for (int i = 0; i < 100; ++i) n100 += i % 10 ? "%C5%9F" : "+";
  // Unused parameters are still sent, empty and in a fixed order. The name is cut to 100
  // characters before it is encoded, so no escape is split.
  EXPECT_EQ(req["path"], "/bonus/api.php?op=bonus&m=MID&a=zelmoplus&d=&i=&t=&s=&ts=" + ts + "&z=&n=" + n100 + "&v=1.44");
  // The hash in the signed text is over the gzip bytes as sent, not over the JSON inside. The five
  // bars enclose four empty fields, which keep their places.
  const std::string text = "bonus|MID|zelmoplus|||||" + ts + "|" + out_of(tmp.path(), "sha256sum f.out | cut -c1-64");
  // The secret is raw bytes, so openssl gets it in hex. The same signature must arrive both in the
  // form and in the header.
  const std::string sig = out_of(tmp.path(), "printf '%s' '" + text + "' | openssl dgst -sha256 -mac HMAC -macopt hexkey:" +
                                                 hex_encode(secret) + " | sed 's/.*= //'");
  EXPECT_EQ(strip(read_file(tmp / "sig.out")), sig);
  EXPECT_EQ(req["headers"]["X-Sig"], sig);
  EXPECT_EQ(req["headers"]["User-Agent"], "Mozilla/5.0 (Windows NT 10.0; Win64; x64) ZelmoPlus/1.44");
  // gzip's own header: one member, deflate.
  EXPECT_EQ(read_file(tmp / "f.out").substr(0, 3), std::string("\x1f\x8b\x08", 3));
  EXPECT_EQ(store.meta("bonus_web_last"), local_time_text(now, "%Y-%m-%dT%H:%M:%S"));
}

// A reply without a count falls back to the number of rows sent, one here for the only customer.
// The site's own error text is preferred; without it the HTTP status is named, even a 200 whose
// body says the upload was not accepted.
TEST_F(BonusSend, RepliesAndTheRecordedError) {
  struct Case {
    Rec answer;
    Rec n;  // the count, or null for an error
    std::string error;
  } cases[] = {
      {{{"body", R"({"ok": true})"}}, 1, ""},
      {{{"hex", "efbbbf7b226f6b223a20747275652c20226e223a20337d"}}, 3, ""},
      {{{"body", R"({"ok": false})"}}, nullptr, "HTTP 200"},
      {{{"status", 403}, {"body", R"({"ok": false, "error": "İmza səhvdir"})"}}, nullptr, "İmza səhvdir"},
      {{{"status", 502}, {"body", "<html>Bad gateway</html>"}}, nullptr, "Sayt cavabı oxunmadı (HTTP 502)"},
      {{{"status", 503}, {"body", "{}"}}, nullptr, "HTTP 503"},
  };
  for (const Case& c : cases) {
    reply(c.answer);
    // An old time is put in first, so the check after a failure shows that only a successful send
    // moves it.
    store.set_meta("bonus_web_last", "2000-01-01T00:00:00");
    if (c.error.empty()) {
      EXPECT_EQ(bw->send(true), (Rec{{"ok", true}, {"n", c.n}})) << c.answer.dump();
      EXPECT_EQ(store.meta("bonus_web_err"), "");
    } else {
      EXPECT_EQ(send_error(), c.error);
      EXPECT_EQ(store.meta("bonus_web_err"), "05.06 14:03 — " + c.error);
      EXPECT_EQ(store.meta("bonus_web_last"), "2000-01-01T00:00:00");
    }
  }
  reply({{"status", 400}, {"body", Rec{{"error", std::string(400, 'x')}}.dump()}});
  send_error();
  // The limit covers the time prefix too: its 14 characters leave room for 286 of the 400.
  EXPECT_EQ(u8_len(store.meta("bonus_web_err")), 300u);
  // No key of the build's: nothing goes out, and the reason is kept.
  secret.clear();
  bw = make();
  const size_t before = uploads();
  // The missing key is found before any request is made, which the unchanged upload count
  // confirms.
  EXPECT_EQ(send_error(), "Bonus siyahısının imza açarı bu proqramda yoxdur");
  EXPECT_EQ(store.meta("bonus_web_err"), "05.06 14:03 — Bonus siyahısının imza açarı bu proqramda yoxdur");
  EXPECT_EQ(uploads(), before);
}

// An unchanged list goes out again only after six hours, and the steps share one clock, so each
// depends on the time stored by the send before it.
TEST_F(BonusSend, WhenToSend) {
  const Rec sent{{"ok", true}, {"n", 12}}, skipped{{"skipped", true}};
  store.set_meta("bonus_web_last", local_time_text(now - 60, "%Y-%m-%dT%H:%M:%S"));
  EXPECT_EQ(bw->send(), sent);  // a new object has sent nothing yet
  const std::time_t last = now;
  now = last + 6 * 3600 - 60;
  EXPECT_EQ(bw->send(), skipped);
  // The limit is inclusive: a minute short of six hours is skipped, exactly six hours is sent.
  now = last + 6 * 3600;
  EXPECT_EQ(bw->send(), sent);
  EXPECT_EQ(bw->send(true), sent);
  customer("B", "0557654321");  // a changed list goes at once
  EXPECT_EQ(bw->send(), sent);
  EXPECT_EQ(bw->send(), skipped);
  // A time in the future holds an unchanged list back until six hours after it.
  store.set_meta("bonus_web_last", local_time_text(now + 3600, "%Y-%m-%dT%H:%M:%S"));
  EXPECT_EQ(bw->send(), skipped);
  // The stored time is one hour ahead, so the clock moves seven hours to be exactly six past it.
  now += 3600 + 6 * 3600;
  EXPECT_EQ(bw->send(), sent);
  // A stored time that can't be read counts as none, so the list goes out though nothing changed.
  for (const char* bad : {"", "dünən", "2024-13-01T00:00:00"}) {
    store.set_meta("bonus_web_last", bad);
    EXPECT_EQ(bw->send(), sent) << bad;
  }
  // Five sends came before the loop and three within it; the skipped calls reached no site.
  EXPECT_EQ(uploads(), 8u);

  // Switched off: only `off` sends, and then without rows.
  store.set_meta("bonus_web", "0");
  reply({{"body", R"({"ok": true})"}});
  // Forcing overrides the wait but not the switch.
  EXPECT_EQ(bw->send(true), skipped);
  // The reply has no count, so the 0 is the number of rows in the upload.
  EXPECT_EQ(bw->send(true, true), (Rec{{"ok", true}, {"n", 0}}));
  // An extra till sends nothing, whatever is asked.
  store.set_meta("node_role", "vuvov");
  store.set_meta("bonus_web_err", "");
  const std::string last_text = store.meta("bonus_web_last");
  for (bool force : {false, true})
    for (bool off : {false, true}) EXPECT_EQ(bw->send(force, off), skipped);
  EXPECT_EQ(store.meta("bonus_web_last"), last_text);
  // Only the switch-off upload was added to the eight.
  EXPECT_EQ(uploads(), 9u);
}

// The slow reply keeps the first upload under way while the second is asked for. The second must
// return as skipped at once; if it waited its turn instead, the site would count two.
TEST_F(BonusSend, OneUploadAtATime) {
  reply({{"delay", 1.0}, {"body", R"({"ok": true, "n": 1})"}});
  std::thread first([&] { bw->send(true); });
  // The second call may start only once the site has logged the first request, or it could get in
  // first.
  ASSERT_TRUE(wait_until([&] { return uploads() > 0; }));
  store.set_meta("bonus_web_err", "kept");
  EXPECT_EQ(bw->send(true), (Rec{{"skipped", true}}));
  first.join();
  EXPECT_EQ(uploads(), 1u);
}

// A separate sender with a very short first wait and no test clock; the one from SetUp is never
// started and adds no uploads.
TEST_F(BonusSend, TheLoopSendsAndStops) {
  BonusWebConfig c;
  c.upload.site = fake.site();
  c.upload.secret = secret;
  c.first_wait = std::chrono::milliseconds(10);
  BonusWeb loop(store, [] { return std::string("MID"); }, "1.44", c);
  loop.start();
  // The time is stored only after a successful send, so waiting for it also makes sure that the
  // stop below doesn't cut off the upload.
  ASSERT_TRUE(wait_until([&] { return !store.meta("bonus_web_last").empty(); }));
  const auto t0 = std::chrono::steady_clock::now();
  loop.stop();
  // The loop is by now waiting for its next pass, and stop has to wake it instead of sitting out
  // that wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(loop.state(), (Rec{{"on", true},
                               {"last", store.meta("bonus_web_last")},
                               {"err", ""},
                               {"with_phone", 1},
                               {"node_vuvov", false}}));
}

}  // namespace
}  // namespace zp::testing
