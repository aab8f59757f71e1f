#pragma once

// What the app's network code needs of the application shell: the record
// store (whose signed-in User holds the session token and the firm), the
// inactivity sign-out timer, and the names for the User-Agent. The shell
// installs its implementation at start-up; tests install a recording fake.

#include <QString>

namespace vellora {

class VLPersistenceController;

class ApplicationServices {
public:
    virtual ~ApplicationServices() = default;

    // The app's one record store; null before it exists.
    virtual VLPersistenceController* persistenceController() const = 0;
    // Re-arms the inactivity sign-out timer.
    virtual void updateAutologoutTimer() = 0;
    // The product's display name and "v." + version.
    virtual QString applicationDisplayName() const = 0;
    virtual QString applicationVersionString() const = 0;

    // The signed-in user's session token, read anew from the store; empty
    // when nobody is signed in.
    QString authToken() const;
    // The signed-in user's firm's primary domain; empty when unknown.
    QString firmPrimaryDomain() const;

    // The installed services; a neutral stand-in (no store, no timer) until
    // the shell installs its own.
    static ApplicationServices& shared();
    // Installs `services` (not owned; nullptr restores the stand-in).
    static void setShared(ApplicationServices* services);
};

}  // namespace vellora
