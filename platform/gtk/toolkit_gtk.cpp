// The viewer's toolkit on GTK 3: a GtkWindow holding a toolbar box over a
// GtkDrawingArea painted with cairo. Colours and fonts go through CSS, one
// provider per widget; the clipboard is the desktop layer's.
#include <gtk/gtk.h>

#include <cairo.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "platform/gtk/choose_files.h"
#include "platform/screen.h"
#include "platform/toolkit.h"

namespace zp::ui {

namespace {

int g_open_windows = 0;

void _init() {
  static bool ok = [] {
    setenv("NO_AT_BRIDGE", "1", 0);
    return desk::gtk_start();
  }();
  if (!ok) throw std::runtime_error("Ekran açılmadı (DISPLAY)");
}

std::string _css(const std::string& id, const Style& s) {
  std::string c = "#" + id + " { background: " + (s.bg.empty() ? "transparent" : s.bg) +
                  "; background-image: none; box-shadow: none; border: none; border-radius: 0; text-shadow: none;";
  if (!s.fg.empty()) c += " color: " + s.fg + ";";
  c += " font: " + std::string(s.bold ? "bold " : "") + std::to_string(s.points) + "pt \"" + s.font + "\", sans-serif;";
  c += " padding: " + std::to_string(s.pady) + "px " + std::to_string(s.padx) + "px; min-height: 0; min-width: 0; }";
  if (!s.active_bg.empty())
    c += " #" + id + ":hover, #" + id + ":active { background: " + s.active_bg + "; color: " + s.active_fg + "; }";
  return c;
}

class GtkWin : public Window {
 public:
  GtkWin(const std::string& title, const Geometry& g, const std::string& bg, const std::string& bar_bg) {
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win_), g.w, g.h);
    gtk_window_move(GTK_WINDOW(win_), g.x, g.y);
    Style ws;
    ws.bg = bg;
    _style(win_, "win", ws);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(win_), box);
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    Style bs;
    bs.bg = bar_bg;
    _style(bar_, "bar", bs);
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);

    cv_ = gtk_drawing_area_new();
    Style cs;
    cs.bg = bg;
    _style(cv_, "cv", cs);
    gtk_widget_set_can_focus(cv_, TRUE);
    gtk_widget_add_events(cv_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gtk_box_pack_start(GTK_BOX(box), cv_, TRUE, TRUE, 0);

    g_signal_connect(cv_, "draw", G_CALLBACK(_on_draw), this);
    g_signal_connect(cv_, "motion-notify-event", G_CALLBACK(_on_motion), this);
    g_signal_connect(cv_, "button-press-event", G_CALLBACK(_on_button), this);
    g_signal_connect(cv_, "button-release-event", G_CALLBACK(_on_button), this);
    g_signal_connect(cv_, "scroll-event", G_CALLBACK(_on_scroll), this);
    g_signal_connect(cv_, "size-allocate", G_CALLBACK(_on_size), this);
    g_signal_connect(win_, "key-press-event", G_CALLBACK(_on_key), this);
    g_signal_connect(win_, "key-release-event", G_CALLBACK(_on_key), this);
    g_signal_connect(win_, "delete-event", G_CALLBACK(_on_delete), this);
    g_signal_connect(win_, "destroy", G_CALLBACK(_on_destroy), this);
    ++g_open_windows;
    gtk_widget_show_all(win_);
    gtk_window_present(GTK_WINDOW(win_));
  }

  ~GtkWin() override {
    for (auto& [id, src] : timers_) g_source_remove(src.first);
    for (auto& [id, w] : widgets_) g_object_unref(w);
    for (auto& [w, p] : css_) g_object_unref(p);
    for (auto& [w, p] : label_css_) {
      gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p));
      g_object_unref(p);
    }
    if (surf_) cairo_surface_destroy(surf_);
  }

  Widget label(const std::string& text, const Style& s) override {
    GtkWidget* l = gtk_label_new(text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
    const Widget id = _add(l, s);
    _keep_text(l);
    return id;
  }

  Widget button(const std::string& text, const Style& s, std::function<void()> action) override {
    GtkWidget* b = gtk_button_new_with_label(text.c_str());
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(b, FALSE);
    const Widget id = _add(b, s);
    actions_[id] = std::move(action);
    g_object_set_data(G_OBJECT(b), "zp-id", GINT_TO_POINTER(id));
    g_signal_connect(b, "clicked", G_CALLBACK(_on_clicked), this);
    return id;
  }

  void place(Widget w, bool right, int padx, int pady) override {
    GtkWidget* g = widgets_.at(w);
    if (gtk_widget_get_parent(g)) return;
    gtk_widget_set_margin_top(g, pady);
    gtk_widget_set_margin_bottom(g, pady);
    if (right)
      gtk_box_pack_end(GTK_BOX(bar_), g, FALSE, FALSE, padx);
    else
      gtk_box_pack_start(GTK_BOX(bar_), g, FALSE, FALSE, padx);
    gtk_widget_show(g);
  }

  void unplace(Widget w) override {
    GtkWidget* g = widgets_.at(w);
    if (gtk_widget_get_parent(g)) gtk_container_remove(GTK_CONTAINER(bar_), g);
  }

  void set_text(Widget w, const std::string& text) override {
    GtkWidget* g = widgets_.at(w);
    if (GTK_IS_BUTTON(g)) {
      gtk_button_set_label(GTK_BUTTON(g), text.c_str());
      _restyle(w);  // the label inside may be new
    } else {
      gtk_label_set_text(GTK_LABEL(g), text.c_str());
      _keep_text(g);
    }
  }

  void set_fg(Widget w, const std::string& colour) override {
    styles_.at(w).fg = colour;
    _restyle(w);
  }

  void set_bg(Widget w, const std::string& colour) override {
    styles_.at(w).bg = colour;
    _restyle(w);
  }

  void show(const pic::Picture& p, int x, int y) override {
    if (surf_) cairo_surface_destroy(surf_);
    surf_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
    cairo_surface_flush(surf_);
    unsigned char* d = cairo_image_surface_get_data(surf_);
    const int stride = cairo_image_surface_get_stride(surf_);
    for (int r = 0; r < p.height; ++r) {
      const uint8_t* s = p.row(r);
      auto* o = reinterpret_cast<uint32_t*>(d + static_cast<size_t>(r) * stride);
      for (int c = 0; c < p.width; ++c) {
        const uint8_t* px = s + static_cast<size_t>(c) * p.channels();
        const uint32_t rr = px[0], gg = p.channels() == 3 ? px[1] : px[0], bb = p.channels() == 3 ? px[2] : px[0];
        o[c] = (rr << 16) | (gg << 8) | bb;
      }
    }
    cairo_surface_mark_dirty(surf_);
    sx_ = x;
    sy_ = y;
    gtk_widget_queue_draw(cv_);
  }

  std::pair<int, int> canvas_size() override {
    return {gtk_widget_get_allocated_width(cv_), gtk_widget_get_allocated_height(cv_)};
  }

  void focus_canvas() override { gtk_widget_grab_focus(cv_); }

  Timer after(int ms, std::function<void()> fn) override {
    const Timer id = ++next_timer_;
    auto* ctx = new TimerCtx{this, id};
    const guint src = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), _on_timer, ctx,
                                         [](gpointer p) { delete static_cast<TimerCtx*>(p); });
    timers_[id] = {src, std::move(fn)};
    return id;
  }

  void cancel(Timer t) override {
    const auto it = timers_.find(t);
    if (it == timers_.end()) return;
    g_source_remove(it->second.first);
    timers_.erase(it);
  }

  void set_full(bool on) override {
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(win_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(win_));
  }

  void destroy() override {
    if (win_) gtk_widget_destroy(win_);
  }

  std::optional<std::string> clip_text() override { return desk::clip_get(); }
  void clip_put(const std::string& text) override { desk::clip_set(text); }
  std::vector<std::string> clip_files() override { return desk::WIN() ? desk::clip_files() : std::vector<std::string>{}; }

  std::vector<std::string> open_files(const std::string& title) override {
    return desk::gtk_choose_files(win_, title);
  }

 private:
  struct TimerCtx {
    GtkWin* self;
    Timer id;
  };

  Widget _add(GtkWidget* g, const Style& s) {
    const Widget id = ++next_widget_;
    g_object_ref_sink(g);  // kept while taken out of the toolbar
    widgets_[id] = g;
    styles_[id] = s;
    _restyle(id);
    return id;
  }

  // Each widget keeps one provider (and a button one more on the screen for
  // its label), reloaded on every restyle rather than stacked anew.
  void _style(GtkWidget* g, const std::string& name, const Style& s) {
    gtk_widget_set_name(g, name.c_str());
    GtkCssProvider*& p = css_[g];
    if (!p) {
      p = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(g), GTK_STYLE_PROVIDER(p),
                                     GTK_STYLE_PROVIDER_PRIORITY_USER);
    }
    gtk_css_provider_load_from_data(p, _css(name, s).c_str(), -1, nullptr);
    // A button's label takes the colour and the font, not the margins, and
    // is cut short when the toolbar is narrow.
    if (GTK_IS_BUTTON(g)) {
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(g))) {
        if (GTK_IS_LABEL(child)) gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
        const std::string cn = name + "l";
        gtk_widget_set_name(child, cn.c_str());
        std::string c = "#" + cn + " { font: " + std::string(s.bold ? "bold " : "") + std::to_string(s.points) +
                        "pt \"" + s.font + "\", sans-serif;";
        if (!s.fg.empty()) c += " color: " + s.fg + ";";
        c += " }";
        if (!s.active_fg.empty())
          c += " #" + name + ":hover #" + cn + ", #" + name + ":active #" + cn + " { color: " + s.active_fg + "; }";
        GtkCssProvider*& cp = label_css_[g];
        if (!cp) {
          cp = gtk_css_provider_new();
          gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(cp),
                                                    GTK_STYLE_PROVIDER_PRIORITY_USER);
        }
        gtk_css_provider_load_from_data(cp, c.c_str(), -1, nullptr);
      }
    }
  }

  void _restyle(Widget id) { _style(widgets_.at(id), "w" + std::to_string(id), styles_.at(id)); }

  // In a narrow window the labels keep their whole text and the buttons give
  // way (their own text is cut short): a label asks for its text's width,
  // but never for more than a quarter of the screen, so a long status or
  // end text is cut instead of widening the window past the screen.
  void _keep_text(GtkWidget* l) {
    PangoLayout* layout = gtk_widget_create_pango_layout(l, gtk_label_get_text(GTK_LABEL(l)));
    int w = 0;
    pango_layout_get_pixel_size(layout, &w, nullptr);
    g_object_unref(layout);
    gtk_widget_set_size_request(l, std::min(w, screen_size().first / 4), -1);
  }

  static Event _at(double x, double y) {
    Event e;
    e.x = x;
    e.y = y;
    return e;
  }

  static gboolean _on_draw(GtkWidget*, cairo_t* cr, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    if (self->surf_) {
      cairo_set_source_surface(cr, self->surf_, self->sx_, self->sy_);
      cairo_paint(cr);
    }
    return FALSE;
  }
  static gboolean _on_motion(GtkWidget*, GdkEventMotion* ev, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    if (self->on_move) self->on_move(_at(ev->x, ev->y));
    return TRUE;
  }
  static gboolean _on_button(GtkWidget*, GdkEventButton* ev, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    if (ev->type != GDK_BUTTON_PRESS && ev->type != GDK_BUTTON_RELEASE) return TRUE;  // double clicks come as presses too
    if (ev->button < 1 || ev->button > 3) return FALSE;
    Event e = _at(ev->x, ev->y);
    e.button = static_cast<int>(ev->button);
    if (self->on_button) self->on_button(e, ev->type == GDK_BUTTON_PRESS ? 1 : 2);
    return TRUE;
  }
  static gboolean _on_scroll(GtkWidget*, GdkEventScroll* ev, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    double dy = 0;
    switch (ev->direction) {
      case GDK_SCROLL_UP: dy = -1; break;
      case GDK_SCROLL_DOWN: dy = 1; break;
      case GDK_SCROLL_SMOOTH: dy = ev->delta_y; break;
      default: return TRUE;
    }
    Event e = _at(ev->x, ev->y);
    e.wheel = wheel_of_delta(dy);
    if (e.wheel != 0 && self->on_wheel) self->on_wheel(e);
    return TRUE;
  }
  static void _on_size(GtkWidget*, GdkRectangle* a, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    if (a->width == self->aw_ && a->height == self->ah_) return;
    self->aw_ = a->width;
    self->ah_ = a->height;
    if (self->on_resize) self->on_resize(Event{});
  }
  static gboolean _on_key(GtkWidget*, GdkEventKey* ev, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    // The key's base level, so Shift+1 is still the "1" key.
    guint base = ev->keyval;
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_window_get_display(ev->window)),
                                        ev->hardware_keycode, static_cast<GdkModifierType>(ev->state & GDK_MOD2_MASK),
                                        ev->group, &base, nullptr, nullptr, nullptr);
    Event e;
    e.vk = vk_of_keyval(base);
    if (const char* n = gdk_keyval_name(ev->keyval)) e.key = n;
    e.ctrl = (ev->state & GDK_CONTROL_MASK) != 0;
    return self->on_key && self->on_key(e, ev->type == GDK_KEY_PRESS) ? TRUE : FALSE;
  }
  static gboolean _on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    if (self->on_close) self->on_close();
    return TRUE;
  }
  static void _on_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    self->win_ = nullptr;
    for (auto& [id, src] : self->timers_) g_source_remove(src.first);
    self->timers_.clear();
    if (--g_open_windows == 0) gtk_main_quit();
  }
  static void _on_clicked(GtkButton* b, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    const Widget id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "zp-id"));
    const auto it = self->actions_.find(id);
    if (it != self->actions_.end() && it->second) {
      std::function<void()> fn = it->second;  // the action may change the toolbar
      fn();
    }
  }
  static gboolean _on_timer(gpointer p) {
    auto* ctx = static_cast<TimerCtx*>(p);
    GtkWin* self = ctx->self;
    const auto it = self->timers_.find(ctx->id);
    if (it != self->timers_.end()) {
      std::function<void()> fn = std::move(it->second.second);
      self->timers_.erase(it);
      fn();
    }
    return G_SOURCE_REMOVE;
  }

  GtkWidget* win_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* cv_ = nullptr;
  cairo_surface_t* surf_ = nullptr;
  int sx_ = 0, sy_ = 0, aw_ = -1, ah_ = -1;
  Widget next_widget_ = 0;
  Timer next_timer_ = 0;
  std::map<Widget, GtkWidget*> widgets_;
  std::map<Widget, Style> styles_;
  std::map<GtkWidget*, GtkCssProvider*> css_, label_css_;
  std::map<Widget, std::function<void()>> actions_;
  std::map<Timer, std::pair<guint, std::function<void()>>> timers_;
};

}  // namespace

std::unique_ptr<Window> open_window(const std::string& title, const Geometry& g, const std::string& bg,
                                    const std::string& bar_bg) {
  _init();
  return std::make_unique<GtkWin>(title, g, bg, bar_bg);
}

std::pair<int, int> screen_size() {
  _init();
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m) m = gdk_display_get_monitor(d, 0);
  if (!m) return {1024, 768};
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  return {r.width, r.height};
}

void run_loop() { gtk_main(); }
void quit_loop() { gtk_main_quit(); }

}  // namespace zp::ui
