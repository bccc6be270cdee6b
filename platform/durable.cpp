// The parts of the durable writes that are the same on every system.
#include "platform/durable.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/durable_hook.h"
#include "platform/files.h"

namespace zp::platform {

namespace {

std::mutex hook_mu;
std::shared_ptr<FsCallHook> hook_fn;
std::atomic<bool> hooked{false};

bool _ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

void set_fs_call_hook(FsCallHook hook) {
  std::lock_guard lk(hook_mu);
  hook_fn = hook ? std::make_shared<FsCallHook>(std::move(hook)) : nullptr;
  hooked = static_cast<bool>(hook_fn);
}

bool _fs_hooked() { return hooked.load(std::memory_order_relaxed); }

int _fs_call(const FsCall& call) {
  if (!_fs_hooked()) return 0;
  std::shared_ptr<FsCallHook> h;
  {
    std::lock_guard lk(hook_mu);
    h = hook_fn;
  }
  return h ? (*h)(call) : 0;
}

std::string _parent_of(const std::string& path) {
  const std::string dir = path_utf8(u8_path(path).parent_path());
  return dir.empty() ? "." : dir;
}

void _sync_placed(const std::string& target, bool replace) {
  const std::string dir = _parent_of(target);
  try {
    sync_dir(dir);
  } catch (...) {
    // A caller told of a failure must not find the file standing: a sales
    // export would send the same sales again in a second file.
    if (!replace && remove_file(target)) {
      try {
        sync_dir(dir);
      } catch (const std::system_error&) {
        // The name may come back after a power cut; nothing better is left.
      }
    }
    throw;
  }
}

std::string durable_temp_path(const std::string& target, bool hidden) {
  static constexpr std::string_view CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string tag(6, 'x');
  for (char& c : tag) c = CHARS[gen() % CHARS.size()];
  const std::string temp = target + "." + tag + std::string(DURABLE_SUFFIX);
  if (!hidden) return temp;
  const std::filesystem::path p = u8_path(temp);
  return path_utf8(p.parent_path() / u8_path("." + path_utf8(p.filename())));
}

void write_file_durable(const std::string& target, std::string_view bytes, DurableOptions opt) {
  DurableFile f(target, opt);
  f.write(bytes);
  f.commit();
}

bool remove_file(const std::string& path) {
  if (_fs_call({FsCall::remove, path}) != 0) return false;
  std::error_code ec;
  return std::filesystem::remove(u8_path(path), ec);
}

size_t remove_leftover_temps(const std::string& dir, const std::vector<std::string>& prefixes,
                             const std::vector<std::string>& endings) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(u8_path(dir), ec), end;
  size_t gone = 0;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    const std::string name = path_utf8(it->path().filename());
    bool prefixed = false;
    for (const std::string& p : prefixes) prefixed = prefixed || name.rfind(p, 0) == 0;
    bool temp = _ends_with(name, DURABLE_SUFFIX);
    for (const std::string& e : endings) temp = temp || _ends_with(name, e);
    if (!prefixed || !temp) continue;
    if (remove_file(path_utf8(it->path()))) ++gone;
  }
  if (gone) {
    try {
      sync_dir(dir);
    } catch (const std::system_error&) {
      // A leftover that comes back after a cut is removed at the next start.
    }
  }
  return gone;
}

}  // namespace zp::platform
