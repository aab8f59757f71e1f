#pragma once

#include "foundation/Export.h"

namespace vellora::fuse {

// While one lives, the requests its thread sends through an `ApiClient` go
// out one after another, in the order they were sent: the client's I/O
// thread starts each as soon as the one before it has ended, on the
// connection that one used, with no other thread in between. Each answer
// still goes to its own completion as it comes. The requests leave when the
// sequence ends (a sequence inside another adds to the outer one).
//
// A listing that needs two requests of the portal sends them so: the
// second goes out the moment the first is answered, while the drive's
// threads are still handling that answer, and the portal sees them in the
// order the listing asks them.
class VELLORA_FUSE_EXPORT RequestSequence {
public:
    RequestSequence();
    ~RequestSequence();
    RequestSequence(const RequestSequence&) = delete;
    RequestSequence& operator=(const RequestSequence&) = delete;

private:
    bool outermost_ = false;
};

}  // namespace vellora::fuse
