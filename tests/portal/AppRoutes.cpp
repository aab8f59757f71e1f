#include "FakePortal.h"

namespace vellora::portal {

void registerAppRoutes(FakePortal&) {}

}  // namespace vellora::portal
