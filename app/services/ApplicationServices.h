#pragma once

// What the app's network code needs of the application shell: the signed-in
// user's token, the inactivity sign-out timer, the names for the User-Agent
// and the firm's primary domain for browser links. The shell installs its
// implementation at start-up; tests install a recording fake.

#include <QString>

namespace vellora {

class ApplicationServices {
public:
    virtual ~ApplicationServices() = default;

    // The signed-in user's session token; empty when nobody is signed in.
    virtual QString authToken() const = 0;
    // The signed-in user's firm's primary domain; empty when unknown.
    virtual QString firmPrimaryDomain() const = 0;
    // Re-arms the inactivity sign-out timer.
    virtual void updateAutologoutTimer() = 0;
    // The product's display name (none when unknown) and "v." + version.
    virtual QString applicationDisplayName() const = 0;
    virtual QString applicationVersionString() const = 0;

    // The installed services; a neutral stand-in (nobody signed in, no
    // timer) until the shell installs its own.
    static ApplicationServices& shared();
    // Installs `services` (not owned; nullptr restores the stand-in).
    static void setShared(ApplicationServices* services);
};

}  // namespace vellora
