// One job on a CUPS queue, shared by raw jobs and drawn pages.
#pragma once
#include <string>
#include <string_view>

#include "core/errors.h"

namespace zp::platform {

// The client library's last error text.
std::string cups_error();
// The error for a printer the client cannot find: "Printer açılmadı: " + name,
// then the client's reason, or that the print service does not answer.
LabelError open_failure(const std::string& name);
// `data` as one document of MIME type `format` on `queue`, on a connection of
// its own; a failure after the job exists cancels and purges it, then raises.
void send_job(const std::string& queue, const std::string& title, const char* format, std::string_view data);

}  // namespace zp::platform
