// The parts of the process layer that are the same on every system.
#include "platform/processes.h"

namespace zp::platform {

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const CaptureOptions& opts) {
  CapturedRun r;
  ChildLimits limits;
  limits.time = limit;
  limits.merge_stderr = true;
  limits.cwd = opts.cwd;
  if (opts.split_errors) limits.on_errors = [&](std::string_view s) { r.errors.append(s); };
  ChildEnd end = run_child(argv, limits, [&](std::string_view s) {
    r.output.append(s);
    return true;
  });
  r.timed_out = end.timed_out;
  r.status = end.timed_out ? -1 : end.status;
  return r;
}

}  // namespace zp::platform
