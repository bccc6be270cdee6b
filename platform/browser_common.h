// The part of the browser layer that is the same on every system. Included
// by exactly one source file of each platform (posix/browser.cpp,
// win32/browser.cpp), which supply the three platform steps declared below.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/browser.h"
#include "platform/processes.h"

namespace zp::platform {

// Platform steps.
std::vector<std::string> _default_app_browsers();
std::vector<std::string> _default_link_browsers();
// Asks the default browser to open `url`, without waiting.
void _open_default_browser(const std::string& url, const BrowserSetup& setup);
// The last resort of open_link; its answer is not looked at.
void _open_with_system(const std::string& url, const BrowserSetup& setup);

namespace {

// UTF-8 text to a path on every system (Windows would read it as ANSI).
std::filesystem::path _fs_path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

bool _starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

const char* window_kind_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::webview: return "webview";
    case WindowKind::app_browser: return "app_browser";
    case WindowKind::default_browser: return "default_browser";
  }
  return "";
}

const std::string& app_profile_preferences() {
  static const std::string text =
      "{\"browser\": {\"has_seen_welcome_page\": true, \"show_home_button\": false}, "
      "\"session\": {\"restore_on_startup\": 5}, "
      "\"signin\": {\"allowed\": false, \"allowed_on_next_startup\": false}, "
      "\"sync\": {\"requested\": false}, "
      "\"profile\": {\"exit_type\": \"Normal\", \"exited_cleanly\": true}, "
      "\"translate\": {\"enabled\": false}, "
      "\"credentials_enable_service\": false, "
      "\"autofill\": {\"enabled\": false}}";
  return text;
}

std::vector<std::string> app_window_args(const std::string& url, const std::string& profile_dir) {
  return {
      "--app=" + url,
      "--start-maximized",
      "--user-data-dir=" + profile_dir,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-session-crashed-bubble",
      "--hide-crash-restore-bubble",
      "--disable-features=Translate,msImplicitSignin,msEdgeSyncConsent",
      "--kiosk-printing",
  };
}

void prepare_app_profile(const std::string& profile_dir) {
  namespace fs = std::filesystem;
  const fs::path prof = _fs_path(profile_dir);
  std::error_code ec;
  if (fs::exists(prof / "Default" / "Preferences", ec)) return;
  fs::create_directories(prof / "Default", ec);
  if (ec) return;
  // A seed the browser takes over and rewrites itself; a cut one costs only these defaults.
  {
    std::ofstream f(prof / "Default" / "Preferences", std::ios::binary | std::ios::trunc);
    if (!f) return;
    f << app_profile_preferences();
    if (!f) return;
  }
  std::ofstream first(prof / "First Run", std::ios::binary | std::ios::trunc);
}

std::string app_browser_path(const BrowserSetup& setup) {
  std::vector<std::string> candidates = setup.app_browsers;
  if (candidates.empty()) candidates = _default_app_browsers();
  for (const auto& c : candidates) {
    if (!c.empty() && path_exists(c)) return c;
  }
  return "";
}

WindowKind open_app_window(const AppWindow& window, const BrowserSetup& setup) {
  if (setup.webview) {
    WebViewSettings s;
    s.title = window.title;
    s.url = window.url;
    s.storage_dir = window.webview_dir;
    try {
      setup.webview(s);
      return WindowKind::webview;
    } catch (const WebViewUnavailable&) {
      // no component: a browser it is
    }
  }
  const std::string prog = app_browser_path(setup);
  if (!prog.empty()) {
    prepare_app_profile(window.profile_dir);
    std::vector<std::string> argv{prog};
    for (auto& a : app_window_args(window.url, window.profile_dir)) argv.push_back(std::move(a));
    StartOptions opts;
    opts.wait = true;
    opts.quiet = true;
    start_process(argv, opts);
    return WindowKind::app_browser;
  }
  _open_default_browser(window.url, setup);
  return WindowKind::default_browser;
}

std::vector<std::string> link_browser_candidates(const BrowserSetup& setup) {
  if (!setup.link_browsers.empty()) return setup.link_browsers;
  return _default_link_browsers();
}

bool has_url_scheme(const std::string& url) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (url.empty() || !alpha(url[0])) return false;
  size_t i = 1;
  while (i < url.size() && (alpha(url[i]) || digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) ++i;
  return i >= 2 && i < url.size() && url[i] == ':';
}

void open_link(const std::string& url, const BrowserSetup& setup) {
  if (!has_url_scheme(url)) return;
  if (!_starts_with(url, "http")) {
    _open_with_system(url, setup);
    return;
  }
  StartOptions opts;
  opts.quiet = true;
  for (const auto& prog : link_browser_candidates(setup)) {
    if (prog.empty() || !is_regular_file(prog)) continue;
    try {
      start_process({prog, url}, opts);
      return;
    } catch (const ProcessError&) {
      // not startable: the next one
    }
  }
  _open_default_browser(url, setup);
}

}  // namespace zp::platform
