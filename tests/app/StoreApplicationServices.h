#pragma once

// What the app's tests and the benchmarks that drive its screens share, free
// of the test framework: the shell's services over a given record store, and
// a bounded run of the event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>

#include "services/session/ApplicationServices.h"
#include "services/store/VLPersistenceController.h"

namespace vellora::test {

// The shell's services as the app has them: the token is the signed-in
// user's.
class StoreApplicationServices final : public ApplicationServices {
public:
    explicit StoreApplicationServices(VLPersistenceController* store) : store_(store) {}
    VLPersistenceController* persistenceController() const override { return store_; }
    void updateAutologoutTimer() override {}
    QString applicationDisplayName() const override { return QStringLiteral("Vellora"); }
    QString applicationVersionString() const override { return QStringLiteral("v.1.0"); }

private:
    VLPersistenceController* store_;
};

// Runs the event loop until `done` holds; gives up after `limitMs` so a
// broken test fails instead of hanging.
inline bool waitUntil(const std::function<bool()>& done, qint64 limitMs = 20000) {
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace vellora::test
