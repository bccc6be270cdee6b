// The size-order reader against MuPDF's bare structured-text extraction of
// the same 20-page order: build/bench/bench_pdf_order [order.pdf]
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "import/dvpdf_order.h"

namespace {

double best_of(int n, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The first page of src copied `pages` times into dst.
void repeat_page(const char* src, const char* dst, int pages) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  pdf_document* in = pdf_open_document(ctx, src);
  pdf_document* out = pdf_create_document(ctx);
  for (int i = 0; i < pages; ++i) pdf_graft_page(ctx, out, -1, in, 0);
  pdf_save_document(ctx, out, dst, nullptr);
  pdf_drop_document(ctx, out);
  pdf_drop_document(ctx, in);
  fz_drop_context(ctx);
}

void bare_extraction(const char* path) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  fz_document* doc = fz_open_document(ctx, path);
  fz_stext_options opts{};
  opts.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_INHIBIT_SPACES;
  for (int i = 0, n = fz_count_pages(ctx, doc); i < n; ++i) {
    fz_page* page = fz_load_page(ctx, doc, i);
    fz_drop_stext_page(ctx, fz_new_stext_page_from_page(ctx, page, &opts));
    fz_drop_page(ctx, page);
  }
  fz_drop_document(ctx, doc);
  fz_drop_context(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  std::string src = argc > 1 ? argv[1] : std::string(ZP_SOURCE_DIR) + "/tests/fixtures/import/pdf/order_letters.pdf";
  std::string path = (std::filesystem::temp_directory_path() / "bench_order_20.pdf").string();
  repeat_page(src.c_str(), path.c_str(), 20);
  size_t rows = 0;
  double ours = best_of(5, [&] { rows = zp::dvpdf::order::read_order(path)["rows"].size(); });
  double bare = best_of(5, [&] { bare_extraction(path.c_str()); });
  std::printf("20 pages, %zu rows: read_order %.1f ms, bare structured text %.1f ms, ratio %.2f\n", rows,
              ours * 1000, bare * 1000, ours / bare);
  std::filesystem::remove(path);
  return ours <= 2 * bare ? 0 : 1;
}
