// The back office's refusal: a ready Azerbaijani message for people. It is
// not a VuvovError; the API turns it where an operation says so.
#pragma once
#include "core/errors.h"

namespace zp {

ZP_DEFINE_ERROR(AdminError);

}  // namespace zp
