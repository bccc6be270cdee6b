// HostSession's internals, for the tests that pin them down.
#pragma once
#include <utility>

#include "remote/dvdesk_session.h"

namespace zp::dvdesk {

struct HostSessionProbe {
  static std::pair<int, int> _frame_size(const HostSession& s, int w, int h) { return s._frame_size(w, h); }
};

}  // namespace zp::dvdesk
