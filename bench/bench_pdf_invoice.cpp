// The supplier invoice reader against MuPDF's bare structured-text
// extraction of the same 20-page invoice: build/bench/bench_pdf_invoice [invoice.pdf]
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench/mupdf_bare.h"
#include "import/zp_import_invoice.h"

using namespace zp::bench;

int main(int argc, char** argv) {
  std::string src = argc > 1 ? argv[1] : std::string(ZP_SOURCE_DIR) + "/tests/fixtures/import/pdf/invoice_lo.pdf";
  // a unique name, so two runs side by side do not share the file
  std::string path = (std::filesystem::temp_directory_path() /
                      ("bench_invoice_20_" + std::to_string(::getpid()) + ".pdf")).string();
  repeat_page(src.c_str(), path.c_str(), 20);
  size_t lines = 0;
  double ours = best_of(5, [&] { lines = zp::zp_import::read_invoice(path).items.size(); });
  double bare = best_of(5, [&] { bare_extraction(path.c_str()); });
  std::printf("20 pages, %zu goods lines: read_invoice %.1f ms, bare structured text %.1f ms, ratio %.2f\n", lines,
              ours * 1000, bare * 1000, ours / bare);
  std::filesystem::remove(path);
  return ours <= 2 * bare ? 0 : 1;
}
