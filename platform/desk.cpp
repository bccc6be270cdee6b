#include <mutex>

#include "graphics/font.h"
#include "platform/desk_forms.h"
#include "platform/desk_records.h"

namespace zp::desk {

namespace {

class SimpleGrab : public Desk::Grab {
 public:
  pic::Picture grab(bool) override { return test_picture(++n_); }
  void close() override {}

 private:
  int n_ = 0;
};

// Input is only counted; the clipboard lives in memory, text and files apart.
class SimpleDesk : public Desk {
 public:
  Form form() const override { return Form::simple; }
  std::unique_ptr<Grab> grabber() override { return std::make_unique<SimpleGrab>(); }
  void inject_mouse(int, int, int, int, int, int, int) override { count_injection(true, 0); }
  void inject_key(int, bool) override { count_injection(true, 0); }
  int64_t clip_seq() override {
    std::lock_guard lock(mu_);
    return n_;
  }
  std::optional<std::string> clip_get() override {
    std::lock_guard lock(mu_);
    return t_;
  }
  bool clip_set(const std::optional<std::string>& text) override {
    std::lock_guard lock(mu_);
    t_ = text;
    ++n_;
    return true;
  }
  std::vector<std::string> clip_files() override {
    std::lock_guard lock(mu_);
    return files_;
  }
  bool clip_set_files(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu_);
    files_ = paths;
    ++n_;
    return true;
  }
  std::vector<std::string> pick_files_dialog(const std::string&, std::stop_token) override { return {}; }

 private:
  std::mutex mu_;
  std::optional<std::string> t_ = std::string();
  std::vector<std::string> files_;
  int64_t n_ = 0;
};

std::unique_ptr<Desk> _pick_form() {
#ifdef _WIN32
  return make_windows_desk();
#else
  if (auto x = open_x11_desk()) return x;
  return make_simple_desk();
#endif
}

}  // namespace

pic::Picture test_picture(int n) {
  pic::Picture p(800, 600, pic::Mode::Rgb, pic::Colour(20, 40, 30));
  const int k = n % 300;
  pic::fill_rect(p, 40 + k, 100, 140 + k, 200, pic::Colour(22, 163, 74));
  pic::Font::builtin().draw(p, 20, 20, "Dorvane Desk test " + std::to_string(n), pic::WHITE);
  return p;
}

std::unique_ptr<Desk> make_simple_desk() { return std::make_unique<SimpleDesk>(); }

Desk& desk() {
  static std::unique_ptr<Desk> d = _pick_form();
  return *d;
}

bool WIN() { return desk().form() != Form::simple; }

Grabber::Grabber() : impl_(desk().grabber()) {}
pic::Picture Grabber::grab(bool cursor) { return impl_->grab(cursor); }
void Grabber::close() { impl_->close(); }

void inject_mouse(int kind, int button, int x, int y, int wheel, int sw, int sh) {
  desk().inject_mouse(kind, button, x, y, wheel, sw, sh);
}
void inject_key(int vk, bool down) { desk().inject_key(vk, down); }
int64_t clip_seq() { return desk().clip_seq(); }
std::optional<std::string> clip_get() { return desk().clip_get(); }
bool clip_set(const std::optional<std::string>& text) { return desk().clip_set(text); }
std::vector<std::string> clip_files() { return desk().clip_files(); }
bool clip_set_files(const std::vector<std::string>& paths) { return desk().clip_set_files(paths); }
std::vector<std::string> pick_files_dialog(const std::string& title, std::stop_token stop) {
  return desk().pick_files_dialog(title, std::move(stop));
}

}  // namespace zp::desk
