// The label form's requests as the back office answers them, on the stored
// settings of one shop. The first byte picks the request: 0, a preview of the
// request's settings laid over the stored ones; 1, saving them and then the
// preview of what was stored. The rest is the request's JSON. Each input
// starts from the default settings.
#include "backoffice/zp_admin.h"
#include "core/pyvalue.h"
#include "tests/fuzz/fuzz_shop.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp::fuzz::shop().goods();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  zp::fuzz::Shop& s = zp::fuzz::shop();
  s.exec("DELETE FROM meta WHERE key LIKE 'label!_%' ESCAPE '!'");
  const zp::Rec user = {{"name", "Admin"}, {"role", "admin"}};
  try {
    const zp::Rec d = zp::parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (data[0] % 2 == 1) {
      s.app.adm->handle("adm_label_save", d, user);
      s.app.adm->handle("adm_label_preview", zp::Rec{{"unit_code", d.is_object() ? d.value("unit_code", zp::Rec()) : zp::Rec()}}, user);
    } else {
      s.app.adm->handle("adm_label_preview", d, user);
    }
  } catch (const std::exception&) {
    // the server answers with the error's text
  }
  return 0;
}
