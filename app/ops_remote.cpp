// Remote help's controls: start, stop, end the session, answer the waiting
// question, and the state for every other word. They answer without a login,
// so a shop locked out of every account can still ask for help; the server
// takes loopback callers only, and the shop's own Yes admits an operator.
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "remote/zp_remote.h"

namespace zp {

namespace {

Rec remote_block(App& app, const ApiCall& c) {
  Remote& r = app.remote();
  const std::string word = c.name.substr(7);
  if (word == "start") return r.start();
  if (word == "stop") return r.stop();
  if (word == "end") return r.end_session();
  if (word == "answer") return r.answer(truthy(field(c.data, "accept")));
  return r.state();
}

}  // namespace

void register_remote_ops(ApiTable& t) { t.add({"remote_", OpGroup::Public, remote_block, true}); }

}  // namespace zp
