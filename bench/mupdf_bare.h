// What the PDF benchmarks measure against: MuPDF's bare structured-text
// extraction, and a test document made of one page repeated.
#pragma once
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace zp::bench {

// The fastest of n runs, in seconds.
inline double best_of(int n, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The first page of src copied `pages` times into dst.
inline void repeat_page(const char* src, const char* dst, int pages) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  pdf_document* in = pdf_open_document(ctx, src);
  pdf_document* out = pdf_create_document(ctx);
  for (int i = 0; i < pages; ++i) pdf_graft_page(ctx, out, -1, in, 0);
  pdf_save_document(ctx, out, dst, nullptr);
  pdf_drop_document(ctx, out);
  pdf_drop_document(ctx, in);
  fz_drop_context(ctx);
}

// Structured text of every page with the import's flags, and nothing more.
inline void bare_extraction(const char* path) {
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

}  // namespace zp::bench
