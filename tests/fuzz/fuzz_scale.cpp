// What the scales' loading programs print, as the program reads it back. The
// first byte picks the brand. Rongta: the parts are the script's output and
// its error stream. DIGI: the parts are the transfer program's output, its
// error stream and its "error" file (a stand-in prints them), and the hosts
// file when a fourth is given.
#include <filesystem>
#include <fstream>

#include "print/labels_rongta.h"
#include "scale/digi_scale.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_peer.h"

namespace {

std::string file(const char* name) { return (zp::fuzz::work_dir() / name).string(); }

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string tool = file("TWSWTCP.EXE");
  write(tool, "#!/bin/sh\ncat '" + file("out") + "'\ncat '" + file("err") + "' >&2\ncp '" +
                  file("code") + "' error\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> p = zp::fuzz::parts(data + 1, size - 1, 4);
  p.resize(std::max<size_t>(p.size(), 3));
  if (data[0] % 2 == 0) {
    zp::_upload_result(p[0], p[1], 3, "D", "C");
    return 0;
  }
  write(file("out"), p[0]);
  write(file("err"), p[1]);
  write(file("code"), p[2]);
  write(file("hosts"), p.size() > 3 ? p[3] : "127.63.0.40 S0040\n");
  const zp::Rec items = zp::Rec::array({zp::Rec{{"plu", 1}, {"name", "Alma"}, {"price_qepik", 150}}});
  zp::digi::UploadEnv env{file("hosts"), file("work"), std::chrono::seconds(5)};
  zp::digi::upload(items, "127.63.0.40", file("TWSWTCP.EXE"), 40, env);
  return 0;
}
