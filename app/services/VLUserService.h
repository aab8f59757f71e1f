#pragma once

// The signed-in user is the one User record of the store; these look it up
// anew on every call (nothing is cached), so after sign-out or a cleared
// store they give null until the next sign-in.

#include <QObject>
#include <QPointer>

namespace vellora {

class User;
class VLPersistenceController;

class VLUserService : public QObject {
    Q_OBJECT
public:
    explicit VLUserService(VLPersistenceController* persistenceController, QObject* parent = nullptr);

    static User* currentlyLoggedInUserWithPersistenceController(const VLPersistenceController* controller);
    User* currentlyLoggedInUser() const;

    VLPersistenceController* persistenceController() const { return persistenceController_.data(); }

private:
    QPointer<VLPersistenceController> persistenceController_;
};

}  // namespace vellora
