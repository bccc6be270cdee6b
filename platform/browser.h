// The screen's window and the opener of outside links. The window is tried
// as an embedded web view, then a Chromium-family browser in application
// mode with a profile of our own, then the system's default browser.
// Browsers are always started from an argument list, never through a shell.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace zp::platform {

enum class WindowKind { webview, app_browser, default_browser };
const char* window_kind_name(WindowKind kind);

struct AppWindow {
  std::string url;
  std::string title;        // web-view window title
  std::string profile_dir;  // the app-mode browser's own profile folder
  std::string webview_dir;  // the web view's storage folder
};

struct WebViewSettings {
  std::string title;
  std::string url;
  std::string storage_dir;
  int width = 1366, height = 768;
  int min_width = 1024, min_height = 640;
  bool maximized = true;
  bool private_mode = false;  // off: cookies and local storage survive restarts
};

// The web-view component (or something it loads) is not available to this
// program: the window falls back to a browser. Any other error of a web view
// is a real failure and is left to reach the caller.
struct WebViewUnavailable : ZpError {
  using ZpError::ZpError;
};

// Shows one web-view window and returns when it has been closed.
using WebViewRunner = std::function<void(const WebViewSettings&)>;

// Where the layer looks for programs. Empty lists mean the platform's own.
struct BrowserSetup {
  // None in a build without a web-view component.
  WebViewRunner webview;
  // Candidate app-mode browsers, the first existing one wins. Platform's own:
  // Edge under %ProgramFiles(x86)% then %ProgramFiles% on Windows; chromium,
  // chromium-browser, google-chrome, google-chrome-stable on PATH elsewhere.
  // The environment variable ZP_BROWSER, when set, is the only candidate.
  std::vector<std::string> app_browsers;
  // Candidate browsers for outside links, tried in order. Platform's own:
  // Chrome, then Opera and Opera GX (App Paths and usual folders) on Windows;
  // google-chrome, google-chrome-stable, opera on PATH elsewhere.
  std::vector<std::string> link_browsers;
  // The default-browser command; the address is appended as its last
  // argument. Platform's own: the shell's open action on Windows, xdg-open
  // elsewhere.
  std::vector<std::string> opener;
};

// The first existing app-mode browser candidate; empty when none exists.
std::string app_browser_path(const BrowserSetup& setup = {});

// The app-mode browser's arguments after its program path.
std::vector<std::string> app_window_args(const std::string& url, const std::string& profile_dir);

// Prepares a new app-mode profile so the browser shows no welcome, sign-in,
// sync or restore prompt. A profile that has its Preferences already is never
// touched; file errors are swallowed.
void prepare_app_profile(const std::string& profile_dir);
// The Preferences text written into a new profile.
const std::string& app_profile_preferences();

// Why the window cannot open here, "" when nothing is known to stand in its
// way: no display, or an app-mode browser that does not start for root.
std::string app_window_obstacle(const BrowserSetup& setup = {});

// Shows the window. Blocks until a web view or a browser started here ends;
// returns at once when only the default browser was asked. A browser that
// cannot be started throws ProcessError (processes.h).
WindowKind open_app_window(const AppWindow& window, const BrowserSetup& setup = {});

// The link browsers, in the order they are tried (built afresh on each call).
std::vector<std::string> link_browser_candidates(const BrowserSetup& setup = {});

// Opens an outside address without waiting: a web address in the first link
// browser that starts, else in the default browser; any other address with
// the system's default handler. Text that is not an address (no scheme of two
// or more letters before ':') is never handed on, so a file path cannot be
// run as a program.
void open_link(const std::string& url, const BrowserSetup& setup = {});

// True for "scheme:rest" where the scheme is a letter followed by at least
// one more letter, digit, '+', '-' or '.'.
bool has_url_scheme(const std::string& url);

}  // namespace zp::platform
