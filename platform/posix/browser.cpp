// The browser layer on Linux and other POSIX desktops: Chromium or Chrome in
// application mode, links in Chrome or Opera, xdg-open for the rest.
#include <unistd.h>

#include <cstdlib>

#include "platform/browser_common.h"

namespace zp::platform {
namespace {

std::vector<std::string> _on_path(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) {
    std::string p = find_program(n);
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

std::vector<std::string> _opener(const BrowserSetup& setup) {
  if (!setup.opener.empty()) return setup.opener;
  return {"xdg-open"};
}

}  // namespace

std::vector<std::string> _default_app_browsers() {
  const char* env = std::getenv("ZP_BROWSER");
  if (env && *env) return {env};
  return _on_path({"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"});
}

std::vector<std::string> _default_link_browsers() {
  return _on_path({"google-chrome", "google-chrome-stable", "opera"});
}

void _open_default_browser(const std::string& url, const BrowserSetup& setup) {
  std::vector<std::string> argv = _opener(setup);
  argv.push_back(url);
  StartOptions opts;
  opts.quiet = true;
  try {
    start_process(argv, opts);
  } catch (const ProcessError&) {
    // no default browser: the screen's silence ends the program
  }
}

std::string app_window_obstacle(const BrowserSetup& setup) {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return "no display here (DISPLAY and WAYLAND_DISPLAY are unset)";
  const std::string browser = app_browser_path(setup);
  // Chromium's sandbox refuses root, and it stays on.
  if (::geteuid() == 0 && !browser.empty()) return browser + " does not start for root: run the program as your own user";
  return "";
}

void _open_with_system(const std::string& url, const BrowserSetup& setup) { _open_default_browser(url, setup); }

}  // namespace zp::platform
