// The size-order reader against MuPDF's bare structured-text extraction of
// the same 20-page order: build/bench/bench_pdf_order [order.pdf]
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/mupdf_bare.h"
#include "import/dvpdf_order.h"

using namespace zp::bench;

int main(int argc, char** argv) {
  std::string src = argc > 1 ? argv[1] : std::string(ZP_SOURCE_DIR) + "/tests/fixtures/import/pdf/order_letters.pdf";
  // The copy goes to the system's temporary folder and is removed after the timing, so the source
  // order is only read.
  std::string path = (std::filesystem::temp_directory_path() / "bench_order_20.pdf").string();
  repeat_page(src.c_str(), path.c_str(), 20);
  size_t rows = 0;
  double ours = best_of(5, [&] { rows = zp::dvpdf::order::read_order(path)["rows"].size(); });
  double bare = best_of(5, [&] { bare_extraction(path.c_str()); });
  std::printf("20 pages, %zu rows: read_order %.1f ms, bare structured text %.1f ms, ratio %.2f\n", rows,
              ours * 1000, bare * 1000, ours / bare);
  std::filesystem::remove(path);
  // The exit status carries the verdict: 0 while the reader's best time is at most twice the bare
  // extraction's. With 10 ms bare, 20 ms passes and 21 ms gives 1.
  return ours <= 2 * bare ? 0 : 1;
}
