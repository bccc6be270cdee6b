// CatalogueMixin's internals, for the tests that pin them down.
#pragma once
#include <string>

#include "backoffice/zp_catalogue.h"

namespace zp {

struct CatalogueMixinProbe {
  static std::string _weight_barcode(CatalogueMixin& m, const Rec& plu) { return m._weight_barcode(plu); }
};

}  // namespace zp
