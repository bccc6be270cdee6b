// The signed download request and the resumable download against a fake site,
// with signatures made by openssl.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/text.h"
#include "platform/installer.h"
#include "tests/fs_fault.h"
#include "tests/online/fake_site.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// Catches UpdateError alone. A std::system_error from the file system passes through, which is why
// the test of a failed sync has its own try block.
template <class F>
std::string update_error(F&& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

// Expected both for a signature that does not match and for an updater without a public key, so
// the two cases look the same to the user.
const std::string kSigErr =
    "⛔ Faylın imzası düz deyil — yeniləmə dayandırıldı (təhlükəsizlik). Dorvane ilə əlaqə saxlayın.";

TEST(UpdateSignature, SignedTextAndVerification) {
  EXPECT_EQ(zp_update::sign_message("zelmoplus", "1.4.0", "AB12", 2048), "DVUPD1|zelmoplus|1.4.0|ab12|2048");
  // The size may come as an integer, a floating-point number or text, and the three must give the
  // same signed text. If 1024.0 were written as "1024.0", a correct signature would not match.
  for (const Rec& size : {Rec(1024), Rec(1024.0), Rec("1024")})
    EXPECT_EQ(zp_update::sign_message("zelmoplus", "1.2", "ab", size), "DVUPD1|zelmoplus|1.2|ab|1024") << size;

  SiteKeys& k = SiteKeys::get();
  const std::string sig = k.sign("DVUPD1|zelmoplus|1.2|abcd|1024");
  std::string spaced;
  // Puts a space after each pair of digits, as in "ab cd ", to show that spaces between bytes of
  // the signature are accepted.
  for (size_t i = 0; i < sig.size(); i += 2) spaced += sig.substr(i, 2) + " ";
  struct Case {
    Rec sha, size, sig;
    bool ok;
  } cases[] = {
      {"abcd", 1024, sig, true},
      {"ABCD", "1024", upper(sig), true},  // the digest is signed in lower case
      {"abcd", 1024.0, spaced, true},
      {"abcd", 1025, sig, false},
      {"abcd", 1024, sig.substr(1), false},             // odd number of digits
      {"abcd", 1024, sig.substr(2), false},             // 63 bytes
      {"abcd", 1024, sig + "00", false},                // 65 bytes
      {"abcd", 1024, "zz" + sig.substr(2), false},      // no hex digit
      {"abcd", 1024, "", false},
  };
  // A malformed signature is an ordinary false and not an exception: an odd digit count, a wrong
  // length and a character that is no hex digit end the same way as a wrong size.
  for (const Case& c : cases)
    EXPECT_EQ(zp_update::verify("zelmoplus", "1.2", c.sha, c.size, c.sig, k.public_key), c.ok) << c.sig;
  // The build's own key is empty here: nothing verifies against it.
  EXPECT_FALSE(zp_update::verify("zelmoplus", "1.2", "abcd", 1024, sig));
}

TEST(UpdateSignature, DownloadRequestChecks) {
  FakeSite fake;
  SiteKeys& k = SiteKeys::get();
  // Has the form of a digest but belongs to no file. That is enough here, because request_download
  // checks the answer and its signature and does not fetch the file.
  const std::string sha(64, 'a');
  const std::string good = k.sign("DVUPD1|zelmoplus|1.2|" + sha + "|1024");
  // The address is no part of the signed text, so it is checked separately. The scheme must be in
  // lower case: this spelling is refused just like plain http.
  const std::string upper_url = "HTTPS://127.0.0.1/f.exe";
  // Starts from an answer that passes all checks and applies the changes, so that a case shows
  // just what is wrong in it. The value "<drop>" removes a member, which differs from sending it
  // empty.
  auto reply = [&](Rec changes) {
    Rec r = {{"ok", true}, {"url", "https://127.0.0.1/f.exe"}, {"sha256", sha}, {"size", 1024}, {"sig", good},
             {"extra", "kept"}};
    for (auto& [key, v] : changes.items()) {
      if (v == "<drop>") r.erase(key);
      else r[key] = v;
    }
    return r;
  };
  // The version in the answer may be missing, but when present it must be the same text as the one
  // asked for: "1.2.0" does not pass for "1.2". The requested version is checked too, as "../1.2"
  // is refused with no version in the answer.
  struct Case {
    int status;
    Rec body;
    std::string version, error;
  } cases[] = {
      {200, reply({{"version", "<drop>"}}), "1.2", ""},
      {200, reply({{"version", "1.2"}, {"sha256", upper(sha)}}), "1.2", ""},
      {200, {{"ok", false}}, "1.2", "Yükləmək alınmadı"},
      {200, {{"ok", false}, {"error", "Lisenziya bitib"}}, "1.2", "Lisenziya bitib"},
      {403, {{"ok", false}, {"error", "Qadağandır"}}, "1.2", "Qadağandır"},
      {200, reply({{"size", 0}}), "1.2", "Saytın cavabı natamamdır — yeniləmə hələ hazır deyil"},
      {200, reply({{"sig", ""}}), "1.2", "Saytın cavabı natamamdır — yeniləmə hələ hazır deyil"},
      {200, reply({{"version", "1.2.0"}}), "1.2", "Versiya uyğun gəlmir"},
      {200, reply({{"version", "<drop>"}}), "../1.2", "Versiya uyğun gəlmir"},
      {200, reply({{"url", upper_url}}), "1.2", "Faylın ünvanı təhlükəsiz deyil"},
      {200, reply({{"url", "http://127.0.0.1/f.exe"}}), "1.2", "Faylın ünvanı təhlükəsiz deyil"},
      {200, reply({{"size", 1025}}), "1.2", kSigErr},
      {200, reply({{"sig", std::string(128, '0')}}), "1.2", kSigErr},
  };
  for (const Case& c : cases) {
    fake.routes({{"/admin/update.php", {{"status", c.status}, {"body", c.body.dump()}}}});
    Rec got;
    const std::string err = update_error([&] {
      got = zp_update::request_download(fake.site(), 12, c.version, "MID", "1.1", k.public_key, 5);
    });
    EXPECT_EQ(err, c.error) << c.body.dump();
    if (c.error.empty()) {
      // The answer comes back as it was received, with the unknown member and the upper-case
      // digest untouched, so later steps have to accept a digest in either case.
      EXPECT_EQ(got, c.body);
    }
  }
  const Rec sent = parse_json(fake.log().back()["body"].get<std::string>());
  EXPECT_EQ(sent.dump(), R"({"app":"zelmoplus","id":12,"version":"1.2","machine":"MID","current":"1.1"})");
  // Without a key of the build's, a correct answer is refused all the same.
  fake.routes({{"/admin/update.php", {{"body", reply({}).dump()}}}});
  EXPECT_EQ(update_error([&] { zp_update::request_download(fake.site(), 12, "1.2", "MID", "1.1", "", 5); }), kSigErr);
}

class Download : public ::testing::Test {
 protected:
  TempDir tmp;
  FakeSite fake;
  std::string data, sha;
  std::vector<double> sleeps;
  std::vector<int64_t> progress;
  std::string dir;

  void SetUp() override {
    // The pattern repeats after 251 bytes, and the break points used below (1000, 5000, 10000,
    // 50000) are no multiples of that. A resumed piece written at the wrong place therefore
    // changes the content.
    for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>((i * 31) % 251));
    write_file(tmp / "setup.bin", data);
    // As long as the right file, so the length check passes and the digest alone can tell the two
    // apart.
    write_file(tmp / "other.bin", std::string(data.size(), 'x'));
    // The digest is made by openssl, so the expected value does not rest on the code under test.
    // The first 64 characters are the hex digits; the file name after them is cut off.
    sh(tmp.path(), "openssl dgst -sha256 -r setup.bin | cut -c1-64 > setup.sha");
    sha = strip(read_file(tmp / "setup.sha"));
    dir = (tmp / "dl").string();
    fs::create_directories(dir);
  }
  Rec file_route(Rec extra = Rec::object()) {
    Rec r = {{"file", (tmp / "setup.bin").string()}};
    r.update(extra);
    return r;
  }
  zp_update::DownloadOptions opts(int attempts = 6) {
    zp_update::DownloadOptions o;
    o.dir = dir;
    o.ca_file = SiteKeys::get().ca;
    o.attempts = attempts;
    o.timeout = 5;
    // Pauses are recorded and not waited for, so tests with many attempts run fast and can still
    // check the length of each pause. The vectors grow over several calls in one test unless they
    // are cleared.
    o.sleep = [this](double s) { sleeps.push_back(s); };
    o.progress = [this](int64_t got, int64_t) { progress.push_back(got); };
    return o;
  }
  // A null argument stands for the right value. The default digest is in upper case, so each
  // successful download also shows that the comparison ignores case.
  Rec info(Rec size = Rec(), Rec digest = Rec()) {
    return {{"url", fake.base() + "/f.exe"},
            {"sha256", digest.is_null() ? Rec(upper(sha)) : digest},
            {"size", size.is_null() ? Rec(static_cast<int64_t>(data.size())) : size}};
  }
  std::string final_path() const { return dir + "/ZelmoPlus_Setup_1.4.2.exe"; }
  std::string part_path() const { return final_path() + ".part"; }
  // One entry for each logged request, in order, with "-" where no Range header was sent. This
  // tells a fresh start from a resumed one.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const Rec& r : fake.log()) out.push_back(r["headers"].value("Range", "-"));
    return out;
  }
};

TEST_F(Download, FetchesChecksAndReuses) {
  fake.routes({{"/f.exe", file_route()}});
  EXPECT_EQ(zp_update::download(info(), "1.4.2", opts()), final_path());
  EXPECT_EQ(read_file(final_path()), data);
  EXPECT_FALSE(fs::exists(part_path()));
  EXPECT_EQ(progress.back(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(fake.log()[0]["headers"]["User-Agent"], "ZelmoPlus-updater");
  EXPECT_EQ(ranges(), std::vector<std::string>{"-"});
  EXPECT_TRUE(sleeps.empty());

  // Present and right: no request, a part file beside it left alone.
  write_file(part_path(), "abc");
  EXPECT_EQ(zp_update::download(info(), "1.4.2", opts()), final_path());
  EXPECT_EQ(fake.log().size(), 1u);
  EXPECT_EQ(read_file(part_path()), "abc");

  // Present with another digest: fetched again and replaced (the short part resumes).
  fs::remove(part_path());
  // Same length as the right file, so an existing installer can be recognised as wrong just by
  // computing its digest.
  write_file(final_path(), std::string(data.size(), 'x'));
  fake.routes({{"/f.exe", file_route({{"range", true}})}});
  EXPECT_EQ(zp_update::download(info(), "1.4.2", opts()), final_path());
  EXPECT_EQ(read_file(final_path()), data);
}

TEST_F(Download, AnInstallerThatCannotBeSyncedKeepsItsPart) {
  fake.routes({{"/f.exe", file_route()}});
  {
    // The fault lasts until the end of this block, so the second call below can sync normally.
    FsFault fault(FsFault::of(platform::FsCall::sync));
    try {
      zp_update::download(info(), "1.4.2", opts());
      ADD_FAILURE() << "an installer not on disk was handed over";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ENOSPC);
    }
  }
  // The sync comes before the move to the final name. After a failed sync the whole file is still
  // under its part name, and nothing can take it for a finished installer.
  EXPECT_FALSE(fs::exists(final_path()));
  EXPECT_EQ(read_file(part_path()), data);
  // The next call moves the kept part without asking again.
  EXPECT_EQ(zp_update::download(info(), "1.4.2", opts()), final_path());
  EXPECT_EQ(read_file(final_path()), data);
  EXPECT_EQ(fake.log().size(), 1u);
}

TEST_F(Download, ResumesABrokenTransfer) {
  // The answers are used in turn: the first transfer breaks after 50000 bytes, the second honours
  // the Range header. The request must then start at byte 50000, the number of bytes kept.
  fake.routes({{"/f.exe", Rec::array({file_route({{"cut", 50000}}), file_route({{"range", true}})})}});
  EXPECT_EQ(zp_update::download(info(), "1.4.2", opts()), final_path());
  EXPECT_EQ(read_file(final_path()), data);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=50000-"}));
  EXPECT_EQ(sleeps, std::vector<double>{2});
  // Progress counts the kept bytes: it never goes back after the break.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GT(progress[std::distance(progress.begin(),
                                   std::find_if(progress.begin(), progress.end(), [](int64_t g) { return g > 50000; }))],
            50000);
}

TEST_F(Download, AServerIgnoringRangeStartsOver) {
  // These bytes are not the beginning of the right file. The server sends the whole file in spite
  // of the Range header, and appending it to them would give 301000 bytes and a wrong digest.
  write_file(part_path(), std::string(1000, 'z'));
  fake.routes({{"/f.exe", file_route()}});
  EXPECT_EQ(zp_update::download(info(), "1.4.2", opts()), final_path());
  EXPECT_EQ(read_file(final_path()), data);
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1000-"});
  EXPECT_LT(progress.front(), 1000 + 70000);  // counted again from 0
}

TEST_F(Download, SizeLimits) {
  const int64_t n = static_cast<int64_t>(data.size());
  fake.routes({{"/f.exe", file_route()}});
  // 1024 bytes over passes the transfer but not the length check; no second attempt.
  EXPECT_EQ(update_error([&] { zp_update::download(info(n - 1024), "1.4.2", opts()); }),
            "Fayl tam yüklənmədi (0 / 0 MB) — internet zəifdir: fayl " + std::to_string(n) +
                " baytdır. Yenidən «Yüklə və yenilə» basın — qaldığı yerdən davam edəcək.");
  EXPECT_EQ(fake.log().size(), 1u);
  EXPECT_TRUE(sleeps.empty());
  // 1025 over stops at once; the over-long part file goes at the next call.
  EXPECT_EQ(update_error([&] { zp_update::download(info(n - 1025), "1.4.2", opts()); }),
            "Fayl gözləniləndən böyükdür");
  EXPECT_EQ(fake.log().size(), 2u);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(ranges().back(), "-");  // the stale part file of the call before was dropped
  // That part file held the whole file: checked and moved without a request.
  EXPECT_EQ(zp_update::download(info(), "1.4.2", opts()), final_path());
  EXPECT_EQ(fake.log().size(), 2u);
  EXPECT_EQ(read_file(final_path()), data);
}

TEST_F(Download, ATamperedFileIsDeleted) {
  fake.routes({{"/f.exe", {{"file", (tmp / "other.bin").string()}}}});
  EXPECT_EQ(update_error([&] { zp_update::download(info(), "1.4.2", opts()); }),
            "⛔ Faylın yoxlama kodu (SHA-256) uyğun deyil — yeniləmə dayandırıldı");
  // Neither name may remain. A kept part file with wrong bytes would be resumed or checked again
  // by the next call and fail again.
  EXPECT_FALSE(fs::exists(part_path()));
  EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(Download, FailuresAreRetriedThenReported) {
  fake.routes({{"/f.exe", {{"status", 404}, {"body", "yox"}}}});
  EXPECT_EQ(update_error([&] { zp_update::download(info(52428800), "1.4.2", opts()); }),
            "Fayl tam yüklənmədi (0 / 50 MB) — internet zəifdir: HTTP Error 404: Not Found. Yenidən «Yüklə və "
            "yenilə» basın — qaldığı yerdən davam edəcək.");
  // The pauses grow by 3 seconds and stop at 12: 2, 5, 8, 11, then 12 in place of 14 and 17. There
  // are as many pauses as attempts, so one follows the last attempt too.
  EXPECT_EQ(sleeps, (std::vector<double>{2, 5, 8, 11, 12, 12}));
  EXPECT_EQ(fake.log().size(), 6u);
  // The body of an error answer must not end up in the part file, where the next attempt would
  // take it for the beginning of the installer.
  EXPECT_FALSE(fs::exists(part_path()) && fs::file_size(part_path()) > 0);

  // Cut short every time: the last failure text names the count, and the
  // kept part file is resumed by the next call.
  sleeps.clear();
  // Each answer ends after 5000 bytes, and the second starts where the first broke off. Two
  // attempts thus keep 10000 bytes, the count in the message and the start of the next call's
  // range.
  fake.routes({{"/f.exe", file_route({{"cut", 5000}, {"range", true}})}});
  EXPECT_EQ(update_error([&] { zp_update::download(info(), "1.4.2", opts(2)); }),
            "Fayl tam yüklənmədi (0 / 0 MB) — internet zəifdir: bağlantı 10000 baytda kəsildi. Yenidən «Yüklə və "
            "yenilə» basın — qaldığı yerdən davam edəcək.");
  EXPECT_EQ(sleeps, (std::vector<double>{2, 5}));
  fake.routes({{"/f.exe", file_route({{"range", true}})}});
  EXPECT_EQ(zp_update::download(info(), "1.4.2", opts()), final_path());
  EXPECT_EQ(ranges().back(), "bytes=10000-");
  EXPECT_EQ(read_file(final_path()), data);
}

TEST_F(Download, CancelAndUnsafeNames) {
  fake.routes({{"/f.exe", file_route()}});
  auto o = opts();
  o.cancel = [] { return true; };
  EXPECT_EQ(update_error([&] { zp_update::download(info(), "1.4.2", o); }), "Yükləmə dayandırıldı");
  EXPECT_TRUE(fake.log().empty());
  EXPECT_TRUE(sleeps.empty());

  // Stopped during the transfer: what arrived stays for the next call.
  o = opts();
  // Becomes true with the first progress report. It relies on an empty vector at this point, which
  // holds because the cancelled call above fetched nothing.
  o.cancel = [this] { return !progress.empty(); };
  EXPECT_EQ(update_error([&] { zp_update::download(info(), "1.4.2", o); }), "Yükləmə dayandırıldı");
  // What was last reported equals what is on disk, so a resumed download starts at the byte where
  // progress stopped.
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(part_path())), progress.back());

  // The version becomes part of the file name, so texts with a slash, a space or no characters are
  // refused before a path is made of them.
  for (const char* v : {"../1.4", "1.4/x", "", "1 4"})
    EXPECT_EQ(update_error([&] { zp_update::download(info(), v, opts()); }), "Versiya uyğun gəlmir") << v;
}

TEST(UpdateFolder, PrivateAndOurs) {
  TempDir tmp;
  const std::string dir = (tmp / "a" / "zelmoplus_update").string();
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0777);
  platform::make_download_dir(dir);
  struct stat st {};
  ::lstat(dir.c_str(), &st);
  // The mask keeps the set-id and sticky bits as well as the permissions, so a leftover special
  // bit would fail too. A folder that existed with wider rights has to be narrowed, not just
  // accepted.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A symbolic link in its place is refused.
  const std::string link = (tmp / "a" / "link").string();
  // The link points to the folder that was just accepted, so it is the link itself that is refused
  // and not its target.
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  EXPECT_THROW(platform::make_download_dir(link), std::system_error);
}

}  // namespace
}  // namespace zp::testing
