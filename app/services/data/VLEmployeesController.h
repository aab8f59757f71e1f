#pragma once

// Keeps a client's team (the firm's staff assigned to it) in the record
// store for the new-bill form, with the signed-in user's own entry at the
// end. Only an owner may list a client's team; anyone else sees only their
// own entry. Downloads follow the folder tree's rule: at most one per client
// within VLDownloadCacheInterval, shared by every employees controller.
// Team members are records of one client each: a person on two clients'
// teams has one record under each. GUI thread only.

#include "services/network/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class Client;
class Employee;
class LastDownloadTable;
class VLAPIEmployeesProvider;
class VLPersistenceController;
class VLUserService;

class VLEmployeesController : public QObject {
    Q_OBJECT
public:
    using EmployeesCompletion = std::function<void(const QList<Employee*>&, const std::optional<Error>&)>;

    // The table of last team downloads shared by every employees controller.
    static LastDownloadTable& lastDownloadTable();

    explicit VLEmployeesController(VLPersistenceController* persistenceController, QObject* parent = nullptr);
    ~VLEmployeesController() override;

    VLPersistenceController* persistenceController() const { return persistenceController_.data(); }
    VLAPIEmployeesProvider* employeesProvider() const { return employeesProvider_.get(); }
    VLUserService* userService() const { return userService_.get(); }

    void downloadEmployeesIfNeededByIdClient(qint64 clientId, EmployeesCompletion completion = {});

    // Deletes the client's team entries whose ids are not listed (all of
    // them for an empty list); other clients' entries are never touched.
    void compareAndRemoveNotValidEmployees(const QList<qint64>& ids, Client* client);

    // The signed-in user's own entry in the client's team, made when
    // missing; null without a signed-in actor.
    Employee* youForClient(Client* client);

private:
    void finishDownload(qint64 clientId, quint64 generation, QList<Employee*> list, const std::optional<Error>& error,
                        const EmployeesCompletion& completion);

    QPointer<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLAPIEmployeesProvider> employeesProvider_;
    std::unique_ptr<VLUserService> userService_;
};

}  // namespace vellora
