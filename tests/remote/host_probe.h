// Host's internals, for the tests that pin them down.
#pragma once
#include <string>
#include <utility>

#include "remote/dvdesk_host.h"

namespace zp::dvdesk {

struct HostProbe {
  static std::pair<std::string, std::string> _load(const Host& h) { return h._load(); }
  static void _save(const Host& h, const std::string& pid, const std::string& sec) { h._save(pid, sec); }
};

}  // namespace zp::dvdesk
