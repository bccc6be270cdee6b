/*
 * Opens a PDF inside a memory budget, runs each page through MuPDF's structured-text device and
 * copies out placed characters and, on request, straight rules. read_pdf_pages sets up the context
 * and a watch thread, then Reader::run loops over the pages. For each page, read_page gathers the
 * font descents first, because take_chars needs them to place the top of a character. When rules
 * are wanted, a TeeDevice stands in front of the text device and walks the painted paths itself.
 * Failures leave by fz_throw and end in run; the flags left on the Reader and the Budget then
 * choose the exception.
 */
#include "import/dvpdf_chars.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/text.h"

// MuPDF reports failures by longjmp. Frames between an fz_try and the code
// that throws hold only plain values; C++ state lives in the Reader.

namespace zp::dvpdf {
namespace {

// ---- allocation budget ----------------------------------------------------

struct Budget {
  // Sum of the sizes asked for, without the headers; it stays at or below cap because growth is
  // checked before it is added.
  uint64_t live = 0;
  uint64_t cap = 0;
  // Set by a refusal and not cleared again. MuPDF may recover from a refusal, so the flag counts
  // only together with a failure code.
  bool over = false;
};

constexpr size_t HDR = 16;  // keeps the block's size; keeps 16-byte alignment

// Compares with the room left rather than adding n to live, so a huge n cannot wrap round. With
// cap 100 and live 90, a request for 10 passes and one for 11 is refused.
void* b_malloc(void* u, size_t n) {
  auto* b = static_cast<Budget*>(u);
  if (n > b->cap - b->live) {
    b->over = true;
    return nullptr;
  }
  void* p = std::malloc(n + HDR);
  if (!p) return nullptr;
  *static_cast<size_t*>(p) = n;
  b->live += n;
  return static_cast<char*>(p) + HDR;
}

void b_free(void* u, void* ptr) {
  if (!ptr) return;
  auto* b = static_cast<Budget*>(u);
  // MuPDF holds the address just after the header, so the block that malloc returned begins HDR
  // bytes earlier.
  char* p = static_cast<char*>(ptr) - HDR;
  b->live -= *reinterpret_cast<size_t*>(p);
  std::free(p);
}

void* b_realloc(void* u, void* ptr, size_t n) {
  if (!ptr) return b_malloc(u, n);
  auto* b = static_cast<Budget*>(u);
  char* p = static_cast<char*>(ptr) - HDR;
  size_t old = *reinterpret_cast<size_t*>(p);
  // Only growth is charged; shrinking passes even at the cap. With cap 100, live 50 and old 40, a
  // request for 100 grows by 60 and is refused. On refusal the old block and the count stay as
  // they were.
  if (n > old && n - old > b->cap - b->live) {
    b->over = true;
    return nullptr;
  }
  void* q = std::realloc(p, n + HDR);
  if (!q) return nullptr;
  *static_cast<size_t*>(q) = n;
  // realloc moved the header along with the data, so the stored size is rewritten and live changes
  // by the difference alone.
  b->live = b->live - old + n;
  return static_cast<char*>(q) + HDR;
}

void quiet(void*, const char*) {}

// ---- font descent -------------------------------------------------------------

// Descent of the standard fonts (and the names readers take for them), from
// their metrics; Symbol and ZapfDingbats have none.
double standard_descent(std::string_view name) {
  static const std::pair<const char*, double> T[] = {
      {"Courier", -194}, {"Courier-Bold", -194}, {"Courier-BoldOblique", -194}, {"Courier-Oblique", -194},
      {"Helvetica", -207}, {"Helvetica-Bold", -207}, {"Helvetica-BoldOblique", -207},
      {"Helvetica-Oblique", -207}, {"Symbol", 0}, {"Times-Bold", -217}, {"Times-BoldItalic", -217},
      {"Times-Italic", -217}, {"Times-Roman", -217}, {"ZapfDingbats", 0}, {"Arial", -207},
      {"Arial,Italic", -207}, {"Arial,Bold", -207}, {"Arial,BoldItalic", -207}, {"CourierNew", -194},
      {"CourierNew,Italic", -194}, {"CourierNew,Bold", -194}, {"CourierNew,BoldItalic", -194},
      {"TimesNewRoman", -217}, {"TimesNewRoman,Italic", -217}, {"TimesNewRoman,Bold", -217},
      {"TimesNewRoman,BoldItalic", -217}};
  // The match is exact, so a name with a subset prefix such as ABCDEF+Arial is not found and its
  // descriptor is used instead.
  for (auto& [n, d] : T)
    if (name == n) return d;
  // NAN marks an unknown name, since 0 is a real answer for Symbol and ZapfDingbats.
  return NAN;
}

// Descent ÷ 1000 of a font dictionary: a simple font named as a standard font
// takes the standard metrics, any other the descriptor's (always below the
// baseline), else 0.
double font_descent(fz_context* ctx, pdf_obj* font) {
  pdf_obj* sub = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
  // Composite and Type3 fonts skip the standard table whatever their name.
  if (!pdf_name_eq(ctx, sub, PDF_NAME(Type0)) && !pdf_name_eq(ctx, sub, PDF_NAME(Type3))) {
    const char* base = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
    double d = standard_descent(base);
    if (!std::isnan(d)) return d / 1000.0;
  }
  pdf_obj* d = font;
  // A composite font keeps its descriptor on its descendant, not on its own dictionary.
  if (pdf_name_eq(ctx, sub, PDF_NAME(Type0)))
    d = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
  pdf_obj* fd = pdf_dict_get(ctx, d, PDF_NAME(FontDescriptor));
  if (!fd) return 0;
  double v = pdf_to_real(ctx, pdf_dict_get(ctx, fd, PDF_NAME(Descent)));
  // Dropping the sign first makes 212 and -212 both give -0.212.
  return -std::fabs(v) / 1000.0;
}

// ---- the reader ---------------------------------------------------------------

struct Reader;

// Sees text (handed on to the structured-text device) and painted paths.
struct TeeDevice {
  // Must stay the first member: MuPDF hands the callbacks an fz_device pointer, which they cast
  // back to TeeDevice.
  fz_device super;
  // Borrowed; read_page owns this device and drops it after the tee.
  fz_device* text;
  Reader* r;
};

struct Reader {
  Reader(fz_context* c, const PdfLimits& l, bool rules) : ctx(c), limits(l), with_rules(rules) {}
  fz_context* ctx;
  PdfLimits limits;
  bool with_rules;
  pdf_document* doc = nullptr;
  std::vector<PdfPage> pages;
  // Characters and rules of all pages so far, checked against limits.items.
  size_t total = 0;
  bool too_big = false;
  fz_cookie cookie{};  // its abort is set from the watch thread: see aborted()
  bool locked = false;
  bool cpp_fail = false;
  // The watch thread writes the abort while this thread reads it, so both go
  // through atomic accesses; MuPDF's own plain reads see an aligned int
  // stored whole.
  bool aborted() { return std::atomic_ref<int>(cookie.abort).load(std::memory_order_relaxed) != 0; }
  // fonts of the page being read
  std::unordered_map<fz_font*, double> descent;
  // Fallback for when the page run uses another font object of the same name.
  std::unordered_map<std::string, double> descent_by_name;
  // References that keep the fonts alive while descent uses their addresses as keys; released at
  // the end of each page.
  std::vector<pdf_font_desc*> held;
  // Object numbers of the forms already visited on this page, so that shared or circular forms are
  // not walked again.
  std::vector<int> seen_forms;
  // subpath being walked
  std::string shape;
  // One point for each letter of shape, already in page coordinates; flush_subpath relies on the
  // two staying in step.
  std::vector<fz_point> pts;
  fz_matrix path_ctm = fz_identity;

  // A budget that may not be exceeded: leaves by fz_throw.
  void count(size_t n, size_t on_page) {
    // on_page must already include the new item. Exactly the cap still passes; the next item
    // throws, with too_big telling this failure from a damaged file.
    total += n;
    if (on_page > limits.page_items || total > limits.items) {
      too_big = true;
      fz_throw(ctx, FZ_ERROR_GENERIC, "too many characters");
    }
  }

  void collect_fonts(pdf_obj* rdb, int depth) {
    // The depth limit ends long chains of nested forms; fonts found only below it are looked up by
    // name or get descent 0.
    if (!rdb || depth > 8) return;
    pdf_obj* fonts = pdf_dict_get(ctx, rdb, PDF_NAME(Font));
    int n = pdf_dict_len(ctx, fonts);
    for (int k = 0; k < n; ++k) {
      pdf_obj* f = pdf_dict_get_val(ctx, fonts, k);
      pdf_font_desc* desc = nullptr;
      // desc changes inside fz_try and is read after a possible longjmp, so the compiler must not
      // keep it in a register.
      fz_var(desc);
      fz_try(ctx) desc = pdf_load_font(ctx, doc, rdb, f);
      fz_catch(ctx) desc = nullptr;  // the page run substitutes a font of its own
      if (!desc) continue;
      held.push_back(desc);
      double d = font_descent(ctx, f);
      // emplace keeps the first entry, so a font listed again, or a second font of the same name,
      // does not change a descent already stored.
      descent.emplace(desc->font, d);
      descent_by_name.emplace(fz_font_name(ctx, desc->font), d);
    }
    pdf_obj* xobjs = pdf_dict_get(ctx, rdb, PDF_NAME(XObject));
    n = pdf_dict_len(ctx, xobjs);
    for (int k = 0; k < n; ++k) {
      pdf_obj* x = pdf_dict_get_val(ctx, xobjs, k);
      if (!pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form))) continue;
      int num = pdf_to_num(ctx, x);
      bool seen = false;
      // A form without an object number has num 0 and is never taken as seen; for those only the
      // depth limit stops the descent.
      for (int s : seen_forms) seen = seen || (num && s == num);
      if (seen) continue;
      seen_forms.push_back(num);
      pdf_obj* res = pdf_dict_get(ctx, x, PDF_NAME(Resources));
      // A form without resources of its own uses those of the content around it.
      collect_fonts(res ? res : rdb, depth + 1);
    }
  }

  double descent_of(fz_font* f) {
    auto it = descent.find(f);
    if (it != descent.end()) return it->second;
    auto jt = descent_by_name.find(fz_font_name(ctx, f));
    // With descent 0 the character's top lies one full font size above the baseline.
    return jt != descent_by_name.end() ? jt->second : 0.0;
  }

  // ---- paths ----
  void flush_subpath() {
    std::string s;
    // Emptying shape first makes a second flush harmless, which matters because seg, w_rect and
    // walk_path may all flush.
    s.swap(shape);
    if (s.empty()) return;
    const auto& p = pts;
    bool keep = false;
    fz_point a{}, b{};
    // A single segment counts with or without a closing operator.
    if (s == "ml" || s == "mlh") {
      keep = true, a = p[0], b = p[1];
    } else if (s == "mlllh" || s == "mllll") {
      // close_seg appends a copy of the first point, so mlllh passes here by construction, while
      // mllll has to draw its way back to the start.
      bool closed = p[0].x == p[4].x && p[0].y == p[4].y;
      // The sides must alternate between vertical and horizontal, starting with either. Equality
      // is exact, so a slightly tilted rectangle gives no rule.
      bool square = (p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y) ||
                    (p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x);
      // Opposite corners give the bounds: (10,20), (110,20), (110,50), (10,50) becomes x 10 to 110
      // and top 20 to bottom 50.
      if (closed && square) keep = true, a = p[0], b = p[2];
    }
    pts.clear();
    if (!keep) return;
    pages.back().rules.push_back({std::fmin(a.x, b.x), std::fmax(a.x, b.x), std::fmin(a.y, b.y),
                                  std::fmax(a.y, b.y)});
    // Counted after the push, so the sizes already include this rule; take_chars counts before its
    // push and adds 1 instead.
    count(1, pages.back().chars.size() + pages.back().rules.size());
  }
  void seg(char op, float x, float y) {
    // A new move ends the subpath before it, so one path can give several rules.
    if (op == 'm') flush_subpath();
    shape.push_back(op);
    pts.push_back(fz_transform_point_xy(x, y, path_ctm));
  }
  void close_seg() {
    if (shape.empty()) return;
    shape.push_back('h');
    // The copied start point keeps pts as long as shape.
    pts.push_back(pts.front());
  }

  static Reader* of(void* arg) { return static_cast<Reader*>(arg); }
  static void w_move(fz_context*, void* a, float x, float y) { of(a)->seg('m', x, y); }
  static void w_line(fz_context*, void* a, float x, float y) { of(a)->seg('l', x, y); }
  // Control points are dropped: a curve letter already keeps the shape from matching a segment or
  // rectangle.
  static void w_curve(fz_context*, void* a, float, float, float, float, float x, float y) {
    of(a)->seg('c', x, y);
  }
  static void w_close(fz_context*, void* a) { of(a)->close_seg(); }
  static void w_quad(fz_context*, void* a, float, float, float x, float y) { of(a)->seg('c', x, y); }
  static void w_curvev(fz_context*, void* a, float, float, float x, float y) { of(a)->seg('v', x, y); }
  static void w_curvey(fz_context*, void* a, float, float, float x, float y) { of(a)->seg('y', x, y); }
  // Spelled out as mlllh so that a rectangle operator goes through the same test as one drawn by
  // lines. The flush at once keeps later operators from joining its shape.
  static void w_rect(fz_context*, void* a, float x0, float y0, float x1, float y1) {
    Reader* r = of(a);
    r->seg('m', x0, y0);
    r->seg('l', x1, y0);
    r->seg('l', x1, y1);
    r->seg('l', x0, y1);
    r->close_seg();
    r->flush_subpath();
  }

  void walk_path(const fz_path* path, fz_matrix ctm) {
    // The order is that of MuPDF's walker fields: move, line, curve, close, then the optional
    // quad, v, y and rectangle forms.
    static const fz_path_walker W = {w_move, w_line, w_curve, w_close, w_quad, w_curvev, w_curvey, w_rect};
    path_ctm = ctm;
    shape.clear();
    pts.clear();
    fz_walk_path(ctx, path, &W, this);
    // No move follows the last subpath, so it has to be flushed here.
    flush_subpath();
  }

  static void d_fill_path(fz_context*, fz_device* d, const fz_path* path, int, fz_matrix ctm,
                          fz_colorspace*, const float*, float, fz_color_params) {
    reinterpret_cast<TeeDevice*>(d)->r->walk_path(path, ctm);
  }
  static void d_stroke_path(fz_context*, fz_device* d, const fz_path* path, const fz_stroke_state*,
                            fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
    reinterpret_cast<TeeDevice*>(d)->r->walk_path(path, ctm);
  }
  static fz_device* inner(fz_device* d) { return reinterpret_cast<TeeDevice*>(d)->text; }
  static void d_fill_text(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace* cs,
                          const float* col, float al, fz_color_params cp) {
    // A device may leave a callback null, so each one is tested before the call is handed on.
    if (inner(d)->fill_text) inner(d)->fill_text(c, inner(d), t, m, cs, col, al, cp);
  }
  static void d_stroke_text(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st,
                            fz_matrix m, fz_colorspace* cs, const float* col, float al, fz_color_params cp) {
    if (inner(d)->stroke_text) inner(d)->stroke_text(c, inner(d), t, st, m, cs, col, al, cp);
  }
  static void d_clip_text(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect sc) {
    if (inner(d)->clip_text) inner(d)->clip_text(c, inner(d), t, m, sc);
  }
  static void d_clip_stroke_text(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st,
                                 fz_matrix m, fz_rect sc) {
    if (inner(d)->clip_stroke_text) inner(d)->clip_stroke_text(c, inner(d), t, st, m, sc);
  }
  static void d_ignore_text(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m) {
    if (inner(d)->ignore_text) inner(d)->ignore_text(c, inner(d), t, m);
  }

  // The transform from PDF space to ours: the page turned by /Rotate, then y
  // measured down from the top of its media box.
  fz_matrix page_space(pdf_page* page, double& w, double& h) {
    fz_rect mb = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox)));
    // A missing or empty media box is read as a US Letter page.
    if (fz_is_empty_rect(mb)) mb = fz_make_rect(0, 0, 612, 792);
    int rot = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    // Brings negative and large turns into 0 to 359: -90 becomes 270 and 450 becomes 90. An angle
    // that is no multiple of 90 leaves the page unturned.
    rot = ((rot % 360) + 360) % 360;
    fz_matrix m;
    if (rot == 90)
      m = fz_make_matrix(0, -1, 1, 0, -mb.y0, mb.x1);
    else if (rot == 180)
      m = fz_make_matrix(-1, 0, 0, -1, mb.x1, mb.y1);
    else if (rot == 270)
      m = fz_make_matrix(0, 1, -1, 0, mb.y1, -mb.x0);
    else
      m = fz_make_matrix(1, 0, 0, 1, -mb.x0, -mb.y0);
    // Measuring the mapped corners swaps the sides on a quarter turn: a 600 by 800 box with Rotate
    // 90 gives w 800 and h 600.
    fz_point p = fz_transform_point_xy(mb.x0, mb.y0, m), q = fz_transform_point_xy(mb.x1, mb.y1, m);
    w = std::fabs(p.x - q.x);
    h = std::fabs(p.y - q.y);
    // The flip comes after the turn, mapping y to h - y, so it needs the height of the turned
    // page.
    return fz_concat(m, fz_make_matrix(1, 0, 0, -1, 0, static_cast<float>(h)));
  }

  void read_page(int i) {
    pdf_page* page = nullptr;
    fz_stext_page* tp = nullptr;
    fz_device* sdev = nullptr;
    fz_device* tee = nullptr;
    // These are set inside fz_try and read in fz_always, so they must survive a longjmp.
    fz_var(page);
    fz_var(tp);
    fz_var(sdev);
    fz_var(tee);
    fz_try(ctx) {
      page = pdf_load_page(ctx, doc, i);
      pages.emplace_back();
      PdfPage& pg = pages.back();
      fz_matrix to_ours = page_space(page, pg.width, pg.height);
      fz_rect unused;
      fz_matrix page_ctm;
      pdf_page_transform(ctx, page, &unused, &page_ctm);
      // MuPDF applies page_ctm itself while running the page; putting its inverse first cancels it
      // and leaves just to_ours.
      fz_matrix run = fz_concat(fz_invert_matrix(page_ctm), to_ours);

      seen_forms.clear();
      collect_fonts(pdf_page_resources(ctx, page), 0);

      fz_stext_options opts{};
      // Spaces come only from the file, none are added for gaps, and a ligature stays one
      // character.
      opts.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_INHIBIT_SPACES;
      tp = fz_new_stext_page(ctx, fz_make_rect(0, 0, static_cast<float>(pg.width), static_cast<float>(pg.height)));
      sdev = fz_new_stext_device(ctx, tp, &opts);
      fz_device* dev = sdev;
      // Without rules the text device is run directly and painted paths are not looked at.
      if (with_rules) {
        TeeDevice* t = fz_new_derived_device(ctx, TeeDevice);
        tee = &t->super;
        t->text = sdev;
        t->r = this;
        tee->fill_path = d_fill_path;
        tee->stroke_path = d_stroke_path;
        tee->fill_text = d_fill_text;
        tee->stroke_text = d_stroke_text;
        tee->clip_text = d_clip_text;
        tee->clip_stroke_text = d_clip_stroke_text;
        tee->ignore_text = d_ignore_text;
        dev = tee;
      }
      pdf_run_page_contents(ctx, page, dev, run, &cookie);
      // An aborted run returns normally with part of the page, so it has to be turned into a
      // failure here.
      if (aborted()) fz_throw(ctx, FZ_ERROR_GENERIC, "time is up");
      if (tee) fz_close_device(ctx, tee);
      // The tee does not close the device behind it, so this is done separately, and before
      // take_chars so that the text is complete.
      fz_close_device(ctx, sdev);
      take_chars(tp);
    }
    fz_always(ctx) {
      fz_drop_device(ctx, tee);
      fz_drop_device(ctx, sdev);
      fz_drop_stext_page(ctx, tp);
      fz_drop_page(ctx, page ? &page->super : nullptr);
      // The fonts and both maps go together, since the keys of descent point into these fonts.
      // This also runs after a failed page.
      for (pdf_font_desc* f : held) pdf_drop_font(ctx, f);
      held.clear();
      descent.clear();
      descent_by_name.clear();
    }
    fz_catch(ctx) fz_rethrow(ctx);
  }

  void take_chars(fz_stext_page* tp) {
    PdfPage& pg = pages.back();
    for (fz_stext_block* b = tp->first_block; b; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
        for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
          count(1, pg.chars.size() + pg.rules.size() + 1);
          double size = ch->size;
          double x0 = ch->origin.x;
          // advance along the baseline, as the quad runs from origin to origin + advance
          double adv = std::hypot(ch->quad.lr.x - ch->quad.ll.x, ch->quad.lr.y - ch->quad.ll.y);
          // The descent is negative, so it lowers the top: baseline 100, size 10 and Helvetica's
          // -0.207 give 100 - 10 × 0.793 = 92.07.
          double top = ch->origin.y - size * (1.0 + descent_of(ch->font));
          pg.chars.push_back({u8_encode(static_cast<char32_t>(ch->c)), x0, x0 + adv, top, size});
        }
    }
  }

  // Reads every page; MuPDF's failure comes back as (code, message).
  int run(const char* path, char* msg, size_t msg_len) {
    fz_try(ctx) {
      doc = pdf_open_document(ctx, path);
      if (pdf_needs_password(ctx, doc)) {
        // Set before the throw, as the error code alone does not tell a password from a broken
        // file.
        locked = true;
        fz_throw(ctx, FZ_ERROR_GENERIC, "encrypted");
      }
      int n = pdf_count_pages(ctx, doc);
      if (n < 0 || static_cast<size_t>(n) > limits.pages) {
        too_big = true;
        fz_throw(ctx, FZ_ERROR_GENERIC, "too many pages");
      }
      pages.reserve(n);
      for (int i = 0; i < n && !aborted(); ++i) read_page(i);
      // The loop also ends when the time runs out between pages, and that must not pass for a
      // complete read.
      if (aborted()) fz_throw(ctx, FZ_ERROR_GENERIC, "time is up");
    }
    fz_always(ctx) {
      pdf_drop_document(ctx, doc);
      doc = nullptr;
    }
    fz_catch(ctx) {
      std::snprintf(msg, msg_len, "%s", fz_caught_message(ctx));
      // Zero means success to the caller, so a failure must come back as some other code.
      return fz_caught(ctx) ? fz_caught(ctx) : FZ_ERROR_GENERIC;
    }
    return 0;
  }
};

}  // namespace

std::vector<PdfPage> read_pdf_pages(const std::string& path, bool with_rules, const PdfLimits& limits) {
  // Declared before the context so that it is destroyed after it: dropping the context still calls
  // b_free on this budget.
  Budget budget;
  budget.cap = limits.memory;
  fz_alloc_context alloc{&budget, b_malloc, b_realloc, b_free};
  // No locks are passed, so the context belongs to this thread; the watch thread touches only the
  // cookie.
  fz_context* ctx = fz_new_context(&alloc, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) throw ImportFileError(PDF_TOO_BIG_MSG);
  struct Drop {
    fz_context* c;
    ~Drop() { fz_drop_context(c); }
  } drop{ctx};
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);

  Reader r(ctx, limits, with_rules);
  // MuPDF's interpreter looks at the cookie as it goes: a watch sets it when
  // the time is up, so one page of endless drawing cannot hold the caller.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watch([&] {
    std::unique_lock lk(mu);
    // The predicate covers a read that ends before the wait begins. False means the time passed
    // with done still unset.
    if (!cv.wait_for(lk, limits.time, [&] { return done; }))
      std::atomic_ref<int>(r.cookie.abort).store(1, std::memory_order_relaxed);
  });
  char msg[512] = "";
  int code = r.run(path.c_str(), msg, sizeof msg);
  {
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_all();
  // The thread refers to locals of this function, so it must end before they go, and before the
  // abort flag is read for the verdict.
  watch.join();
  // Tested first because an abort also leaves an error code, which would otherwise be reported as
  // an unreadable file.
  if (r.aborted()) throw ImportFileError(PDF_TOO_HEAVY_MSG);
  // running short of the budget may be survived by MuPDF dropping its caches
  if (r.too_big || (code && (budget.over || code == FZ_ERROR_MEMORY))) throw ImportFileError(PDF_TOO_BIG_MSG);
  if (r.locked) throw ImportReadError("PDF faylı parolla qorunur");
  if (code) throw ImportReadError(msg[0] ? msg : "cannot read the PDF file");
  return std::move(r.pages);
}

}  // namespace zp::dvpdf
