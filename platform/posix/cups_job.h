// One job on a CUPS queue, shared by raw jobs and drawn pages.
#pragma once
#include <string>
#include <string_view>

namespace zp::platform {

// The client library's last error text.
std::string cups_error();
// `data` as one document of MIME type `format` on `queue`, on a connection of
// its own; a failure after the job exists cancels and purges it, then raises.
void send_job(const std::string& queue, const std::string& title, const char* format, std::string_view data);

}  // namespace zp::platform
