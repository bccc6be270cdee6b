// The durable writes' test hook, for the systems' own implementations.
#pragma once
#include "platform/durable.h"

namespace zp::platform {

// 0 when no hook is set or it lets the call go; else the error number the
// call must fail with.
int _fs_call(const FsCall& call);
bool _fs_hooked();

}  // namespace zp::platform
