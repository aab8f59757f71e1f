#include "FakePortal.h"

namespace vellora::portal {

void registerDriveRoutes(FakePortal&) {}

}  // namespace vellora::portal
