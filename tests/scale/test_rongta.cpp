// Rongta vendor files (loose trees and ZIPs made by python's zipfile), the
// script's result lines, and the upload through a stand-in PowerShell.
#include <cstdlib>

#include "core/text.h"
#include "print/labels_rongta.h"
#include "tests/scale/scale_fixture.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds SDK folders and archives on disk and checks which copies the search picks, how the
// script's output turns into a result, and how a whole upload runs. Rongta supplies the files: a
// loose file holds its bare name and an archive member its full path, so the content of an
// unpacked file tells where it came from. RongtaUpload adds a complete SDK folder and steers
// fake_powershell.py through environment variables, which belong to the whole process and so are
// set again before each upload test.
const std::string HERE = ZP_SOURCE_DIR "/tests/scale/";

class Rongta : public ScaleTest {
 protected:
  fs::path sdk = dir.path() / "sdk";
  std::string local = dir.file("local");
  // The content is the bare file name, which differs from the full member path that zip() stores
  // for files inside folders; ArchiveUnpackedFlatWithTheOtherFolderFirst depends on that
  // difference.
  void put(const fs::path& p) { spit(p, p.filename().string()); }
  // A ZIP at `zip` with the given members (each holding its own name).
  void zip(const fs::path& zip, const std::vector<std::string>& members) {
    // Python's zipfile does not create missing folders, so the parent must exist first.
    fs::create_directories(zip.parent_path());
    std::string py = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    // Member names are pasted into Python string literals, so they must not hold a single quote or
    // a backslash. They are stored in the order given.
    for (const auto& m : members) py += "z.writestr('" + m + "', '" + m + "')\n";
    spit(dir.path() / "mkzip.py", py + "z.close()\n");
    int st = 0;
    run("/usr/bin/python3 " + sh_quote(dir.file("mkzip.py")) + " " + sh_quote(zip.string()), &st);
    // A fatal assertion in a helper leaves only the helper; the calling test still runs on.
    ASSERT_EQ(st, 0);
  }
  SdkFiles find(const fs::path& d) { return scale_sdk_files(d.string(), local); }
  // The message comes last, so an expected list that ends in "" also states that the search
  // succeeded.
  static std::vector<std::string> paths(const SdkFiles& f) { return {f.dll, f.lfzk, f.cfg, f.message}; }
};

TEST_F(Rongta, MissingFoldersAndFiles) {
  EXPECT_EQ(find("").message, "Tərəzi SDK qovluğu tapılmadı: (seçilməyib)");
  EXPECT_EQ(find(sdk).message, "Tərəzi SDK qovluğu tapılmadı: " + sdk.string());
  fs::create_directories(sdk);
  // Plain text under a .zip name: the archive is passed over, and the message is still the one
  // about the missing library.
  spit(sdk / "broken.zip", "no zip");
  EXPECT_EQ(find(sdk).message, "SDK qovluğunda PBUSDRV.dll tapılmadı:\n" + sdk.string() +
                                   "\nDorvane ilə gələn terezi_sdk qovluğunu seçin (içində PBUSDRV.dll, LFZK.DAT, SYSTEM.CFG).");
  // Mixed case on purpose: names match without regard to case, and the missing list shrinks as
  // files are added.
  put(sdk / "PBusDrv.dll");
  EXPECT_EQ(find(sdk).message, "SDK qovluğunda tapılmadı: LFZK.DAT, SYSTEM.CFG\n" + sdk.string());
  put(sdk / "System.Cfg");
  EXPECT_EQ(find(sdk).message, "SDK qovluğunda tapılmadı: LFZK.DAT\n" + sdk.string());
  put(sdk / "x" / "lfzk.dat");
  // Names as listed; companions stay where they lie.
  EXPECT_EQ(paths(find(sdk)), (std::vector<std::string>{(sdk / "PBusDrv.dll").string(), (sdk / "x" / "lfzk.dat").string(),
                                                         (sdk / "System.Cfg").string(), ""}));
}

TEST_F(Rongta, ChoosingAmongCopies) {
  const fs::path lb = sdk / "LBDLL", other = lb / "other";
  put(lb / "PBUSDRV.dll");
  put(other / "PBUSDRV.dll");
  put(other / "LFZK.DAT");
  put(other / "SYSTEM.CFG");
  // The folder of SYSTEM.CFG decides, so the library and LFZK.DAT follow it.
  EXPECT_EQ(paths(find(sdk)), (std::vector<std::string>{(other / "PBUSDRV.dll").string(), (other / "LFZK.DAT").string(),
                                                         (other / "SYSTEM.CFG").string(), ""}));
  fs::remove(other / "SYSTEM.CFG");
  // SYSTEM.CFG now lies one folder up while LFZK.DAT stays in "other"; the library is taken from
  // beside SYSTEM.CFG, not from beside LFZK.DAT.
  put(lb / "SYSTEM.CFG");
  EXPECT_EQ(find(sdk).dll, (lb / "PBUSDRV.dll").string());
  // A "bin" folder beside the chosen one wins over the whole tree.
  const fs::path bin = dir.path() / "bin";
  for (auto n : {"PBUSDRV.dll", "LFZK.DAT", "SYSTEM.CFG"}) put(bin / n);
  EXPECT_EQ(paths(find(sdk)), (std::vector<std::string>{(bin / "PBUSDRV.dll").string(), (bin / "LFZK.DAT").string(),
                                                         (bin / "SYSTEM.CFG").string(), ""}));
}

TEST_F(Rongta, WalkDepths) {
  const fs::path four = sdk / "1" / "2" / "3" / "4";
  // The other two files lie at the top, so the library's depth alone decides: in folder "5" it is
  // out of reach, in folder "4" it is found.
  put(four / "5" / "PBUSDRV.dll");
  put(sdk / "LFZK.DAT");
  put(sdk / "SYSTEM.CFG");
  EXPECT_NE(find(sdk).message, "");
  put(four / "PBUSDRV.dll");
  EXPECT_EQ(find(sdk).dll, (four / "PBUSDRV.dll").string());
  // Archives: three levels down are found, four are not.
  const fs::path other = dir.path() / "z";
  zip(other / "1" / "2" / "3" / "4" / "sdk.zip", {"PBUSDRV.dll", "LFZK.DAT", "SYSTEM.CFG"});
  EXPECT_EQ(_extract_sdk_from_zip(other.string(), local), "");
  // The deeper archive is still there, so the result changes only because of this one, three
  // folders down. The returned path is the unpack folder, not the archive's.
  zip(other / "1" / "2" / "3" / "sdk.zip", {"PBUSDRV.dll", "LFZK.DAT", "SYSTEM.CFG"});
  EXPECT_EQ(_extract_sdk_from_zip(other.string(), local), (fs::path(local) / "Dorvane" / "terezi_sdk").string());
}

TEST_F(Rongta, ArchiveUnpackedFlatWithTheOtherFolderFirst) {
  zip(sdk / "a.zip", {"x/sdk/LBDLL/PBUSDRV.dll", "x/sdk/LBDLL/SYSTEM.CFG"});  // no LFZK.DAT: passed over
  // Both folders hold a library and a SYSTEM.CFG. The unpacked files lose their folders, so only
  // one copy of each name can stay, and the one from "other" must win although the LBDLL copy
  // comes first in the archive.
  zip(sdk / "b.zip", {"x/sdk/LBDLL/PBUSDRV.dll", "x/sdk/LBDLL/other/PBUSDRV.dll", "x/sdk/LBDLL/other/LFZK.DAT",
                      "x/sdk/LBDLL/SYSTEM.CFG", "x/sdk/LBDLL/other/SYSTEM.CFG"});
  const fs::path out = fs::path(local) / "Dorvane" / "terezi_sdk";
  EXPECT_EQ(paths(find(sdk)), (std::vector<std::string>{(out / "PBUSDRV.dll").string(), (out / "LFZK.DAT").string(),
                                                         (out / "SYSTEM.CFG").string(), ""}));
  EXPECT_EQ(slurp(out / "PBUSDRV.dll"), "x/sdk/LBDLL/other/PBUSDRV.dll");
  EXPECT_EQ(slurp(out / "SYSTEM.CFG"), "x/sdk/LBDLL/other/SYSTEM.CFG");
  // A SYSTEM.CFG in a "bin" folder of the tree replaces the unpacked one.
  put(sdk / "bin" / "SYSTEM.CFG");
  // Called for its effect on the unpack folder: the content changes from the member path to the
  // bare name written by put().
  find(sdk);
  EXPECT_EQ(slurp(out / "SYSTEM.CFG"), "SYSTEM.CFG");
  // Without LOCALAPPDATA the unpack folder lies in the temporary folder.
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the text behind getenv's pointer. Afterwards
  // old_tmp only tells whether the variable was set, so an unset TMPDIR ends up unset again and
  // not empty.
  const std::string keep = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", dir.file("tmp").c_str(), 1);
  fs::create_directories(dir.path() / "tmp");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(_extract_sdk_from_zip(sdk.string()), (dir.path() / "tmp" / "Dorvane" / "terezi_sdk").string());
  if (old_tmp) ::setenv("TMPDIR", keep.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

TEST(RongtaResult, ReadingTheScriptsLines) {
  const std::string note = "\nDLL: D\nCFG: C";
  // One run of the script and the result read from it. The last "sent" line counts: after 40 and
  // 44 with 100 items the message says 44 / 100. Without an OK line, 12 sent of 12 is still a
  // success, with a remark. A "sent" line lacking a number is ignored.
  struct Case {
    // If `out` is blank, the message quotes the end of `err`, at most 300 characters: 400 times
    // "e" and a "Z" leave 299 "e" and the "Z".
    std::string out, err;
    size_t count;
    bool ok;
    std::string msg;
  } cases[] = {
      {"STEP load\nSTEP sent 4\nSTEP sent 5\nOK 5\n", "", 5, true, "5 mal tərəziyə yükləndi."},
      {"STEP sent 12\n", "", 12, true, "12 mal tərəziyə yükləndi (ayrılma zamanı xəbərdarlıq oldu, zərərsizdir)."},
      {"STEP sent 40\nSTEP sent 44\nERR transfer -1 48\n", "", 100, false,
       "Yükləmə yarımçıq: 44 / 100 mal göndərildi. ERR transfer -1 48" + note},
      {"STEP load\n", "", 3, false, "Tərəzi DLL-i DLL yüklənərkən dayandı (Delphi xətası)." + note},
      {"STEP transfer 0\n", "", 3, false, "Tərəzi DLL-i PLU göndərilərkən dayandı (Delphi xətası)." + note},
      {"STEP connected 0\n", "", 3, false, "Tərəzi DLL-i connected 0 dayandı (Delphi xətası)." + note},
      {"STEP connected -3\nERR connect -3\n", "", 3, false,
       "Tərəziyə qoşulmaq alınmadı (ERR connect -3). IP ünvanını yoxlayın, tərəzi açıq olsun." + note},
      {"STEP transfer 0\r\nERR transfer -2 0\r\n", "", 3, false, "Yükləmə yarımçıq qaldı (ERR transfer -2 0)."},
      {"ERR load\n", "", 3, false, "PBUSDRV.dll yüklənmədi (32-bit DLL-dir, SDK faylları tam olmalıdır)."},
      {"ERR exception boom\n", "", 3, false, "Naməlum nəticə: ERR exception boom"},
      {"", "", 3, false, "Naməlum nəticə: cavab yoxdur"},
      {"  \n", std::string(400, 'e') + "Z", 3, false, "Naməlum nəticə: " + std::string(299, 'e') + "Z"},
      {"STEP sent x\nSTEP sent\nOK 2\n", "", 2, true, "2 mal tərəziyə yükləndi."},
  };
  for (const auto& c : cases) EXPECT_EQ(_upload_result(c.out, c.err, c.count, "D", "C"), std::make_pair(c.ok, c.msg)) << c.out;
}

TEST(RongtaResult, PluFileLines) {
  Rec items = Rec::array({Rec{{"plu", 5}, {"code", "5é"}, {"name", "Ab\tc\r\nd" + std::string(40, 'x') + "ə"}, {"price_qepik", 250}}});
  // Tabs separate the fields and a line break ends the record, so both are dropped from the name.
  // It is then cut to 36 characters: "Abcd" and 32 of the 40 "x". The two bytes of "é" in the code
  // become a single "?".
  EXPECT_EQ(_plu_lines(items), "5\t5?\tAbcd" + std::string(32, 'x') + "\t250\t7\t4\t22\t15\t5\r\n");
}

class RongtaUpload : public Rongta {
 protected:
  RongtaRun ps() {
    RongtaRun r;
    r.powershell = HERE + "fake_powershell.py";
    r.local_base = local;
    return r;
  }
  Rec items(int n) {
    Rec list = Rec::array();
    for (int i = 1; i <= n; ++i)
      list.push_back(Rec{{"plu", i}, {"code", std::to_string(i)}, {"name", "m"}, {"price_qepik", 100}});
    return list;
  }
  fs::path tmp = dir.path() / "tmp";
  // No run leaves its folder in the temporary folder.
  size_t left_in_tmp() { return static_cast<size_t>(std::distance(fs::directory_iterator(tmp), fs::directory_iterator())); }
  // Read while the fixture is constructed, before SetUp() changes TMPDIR. Empty stands for "was
  // not set", and TearDown() then unsets the variable.
  std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  void TearDown() override {
    if (old_tmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_tmp.c_str(), 1);
  }
  void SetUp() override {
    // The folder must exist before a test counts its entries, as directory_iterator throws on a
    // missing one.
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("ZP_FAKE_PS", "ok", 1);
    for (auto n : {"PBUSDRV.dll", "LFZK.DAT", "SYSTEM.CFG"}) put(sdk / n);
  }
};

TEST_F(RongtaUpload, ThroughTheStandInPowerShell) {
  ::setenv("ZP_FAKE_PS_ARGS", dir.file("args").c_str(), 1);
  EXPECT_EQ(scale_direct_upload(items(41), "192.168.1.87", sdk.string(), ps()),
            std::make_pair(true, std::string("41 mal tərəziyə yükləndi.")));
  const auto args = split(slurp(dir.file("args")), '\n');
  // One argument per line: four that are not compared, the script's path at index 4, then five
  // name and value pairs, 5 + 10 = 15.
  ASSERT_EQ(args.size(), 15u);
  EXPECT_EQ(args[4].substr(args[4].size() - 11), "/upload.ps1");
  EXPECT_EQ(fs::path(args[4]).parent_path().filename().string().rfind("dorvane_scale_", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
            (std::vector<std::string>{"-Dll", (sdk / "PBUSDRV.dll").string(), "-Lfzk", (sdk / "LFZK.DAT").string(), "-Cfg",
                                      (sdk / "SYSTEM.CFG").string(), "-Ip", "192.168.1.87", "-Data",
                                      (fs::path(args[4]).parent_path() / "plu.txt").string()}));
  EXPECT_EQ(left_in_tmp(), 0u);
  ::setenv("ZP_FAKE_PS", "fail-at 48", 1);
  // The run breaks off at 48, but the last reported progress was 44, and that is the number the
  // user sees.
  EXPECT_EQ(scale_direct_upload(items(100), "192.168.1.87", sdk.string(), ps()).second,
            "Yükləmə yarımçıq: 44 / 100 mal göndərildi. ERR transfer -1 48\nDLL: " + (sdk / "PBUSDRV.dll").string() +
                "\nCFG: " + (sdk / "SYSTEM.CFG").string());
  EXPECT_EQ(left_in_tmp(), 0u);
}

TEST_F(RongtaUpload, RefusalsAndTheTimeLimit) {
  EXPECT_EQ(scale_direct_upload(items(1), "", sdk.string(), ps()).second, "Tərəzinin IP ünvanını yazın.");
  EXPECT_EQ(scale_direct_upload(items(1), "1.2.3.4", dir.file("none"), ps()).second,
            "Tərəzi SDK qovluğu tapılmadı: " + dir.file("none"));
  RongtaRun none;
  none.local_base = local;
  // With no program set, this message is expected only on a system that has no 32-bit PowerShell.
  EXPECT_EQ(scale_direct_upload(items(1), "1.2.3.4", sdk.string(), none).second,
            "Yükləmə başlamadı: 32-bit PowerShell bu sistemdə yoxdur");
  RongtaRun missing = ps();
  // Only the start of the message is compared, since the reason after it is left open.
  missing.powershell = dir.file("no-powershell.exe");
  EXPECT_EQ(scale_direct_upload(items(1), "1.2.3.4", sdk.string(), missing).second.rfind("Yükləmə başlamadı: ", 0), 0u);
  ::setenv("ZP_FAKE_PS", "hang", 1);
  RongtaRun quick = ps();
  quick.limit = 400ms;
  EXPECT_EQ(scale_direct_upload(items(1), "1.2.3.4", sdk.string(), quick).second,
            "Tərəzi cavab vermədi (vaxt bitdi). IP ünvanını və kabeli yoxlayın.");
  // Covers the refused runs as well as the one stopped by the time limit.
  EXPECT_EQ(left_in_tmp(), 0u);
}

}  // namespace
}  // namespace zp::testing
