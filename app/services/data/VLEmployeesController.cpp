/*
 * Fetches a client's team from the portal and keeps the stored records in step with it. A download
 * is described as a set of callbacks (request, record lookup, linking, finishing) that the shared
 * client-list helper receives. Callers who are not owners skip the portal request and go straight
 * to the finishing step. That step prunes stored members the answer did not list, adds the
 * logged-in user's own entry and saves the result on the client. A store generation taken at the
 * start ties the callbacks to the store they began with.
 */
#include "services/data/VLEmployeesController.h"

#include "services/data/DataControllerSupport.h"
#include "services/data/LastDownloadTable.h"
#include "services/network/VLAPIClient.h"
#include "services/network/VLAPIEmployeesProvider.h"
#include "services/records/Actor.h"
#include "services/records/Client.h"
#include "services/records/Employee.h"
#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/Predicates.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/JsonHelpers.h"

#include <QJsonArray>
#include <QTimer>

namespace vellora {

namespace {

using datacontrollers::contextOf;
using datacontrollers::storedClient;
using managedobject::vl_findOrCreateInContext;
using managedobject::vl_firstFromContext;

constexpr char kEmployeeType[] = "Employee";

}  // namespace

// The function-local static is built on the first call and shared by the whole process, so a
// download made through one controller counts for the others.
LastDownloadTable& VLEmployeesController::lastDownloadTable() {
    static LastDownloadTable table;
    return table;
}

VLEmployeesController::VLEmployeesController(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent),
      persistenceController_(persistenceController),
      employeesProvider_(std::make_unique<VLAPIEmployeesProvider>(std::make_unique<VLAPIClient>())),
      userService_(std::make_unique<VLUserService>(persistenceController)) {}

VLEmployeesController::~VLEmployeesController() = default;

void VLEmployeesController::downloadEmployeesIfNeededByIdClient(qint64 clientId, EmployeesCompletion completion) {
    // Read before the request starts: read inside a callback, it would equal the current value and
    // finishDownload could not notice a change.
    const quint64 generation = datacontrollers::currentGeneration(persistenceController_.data());
    QPointer<VLEmployeesController> self(this);
    datacontrollers::ClientList<Employee> team{
        lastDownloadTable(),
        QStringLiteral("employees"),
        [](Client* client) { return client->employees(); },
        [self, clientId, generation, completion](datacontrollers::ClientList<Employee>::Answer answer) {
            User* user = self->userService_->currentlyLoggedInUser();
            Actor* actor = user ? user->actor() : nullptr;
            // With nobody logged in, actor is null and the request is skipped as well.
            if (!actor || actor->actorType().compare(QLatin1String("Owner"), Qt::CaseInsensitive) != 0) {
                // Only an owner may list a client's team; anyone else gets
                // their own entry alone.
                QTimer::singleShot(0, self.data(), [self, clientId, generation, completion] {
                    self->finishDownload(clientId, generation, {}, std::nullopt, completion);
                });
                return;
            }
            self->employeesProvider_->downloadEmployeesByIdClient(clientId, std::move(answer));
        },
        [](ManagedObjectContext* context, Client* client, qint64 id) {
            // A member of two clients' teams has a record under each.
            const Predicate sameId = predicate::vl_predicateForId(id);
            return vl_findOrCreateInContext<Employee>(context, [&sameId, client](const Employee& candidate) {
                return candidate.employeer() == client && candidate.type() == QLatin1String(kEmployeeType) &&
                       sameId(candidate);
            });
        },
        [](ManagedObjectContext*, Employee* employee, Client* client) {
            // The lookup above matches on the client, so without this link the next download would
            // miss the record and create a second one.
            employee->setEmployeer(client);
            return true;
        },
        [self, clientId, generation, completion](Client*, QList<Employee*> list, const std::optional<Error>& error) {
            self->finishDownload(clientId, generation, std::move(list), error, completion);
        },
    };
    // The lambdas hold their own copies of completion, so moving it here leaves theirs intact.
    datacontrollers::downloadClientList(team, this, persistenceController_.data(), clientId, std::move(completion));
}

void VLEmployeesController::finishDownload(qint64 clientId, quint64 generation, QList<Employee*> list,
                                           const std::optional<Error>& error, const EmployeesCompletion& completion) {
    // Checked before list or the store is touched, since the records may belong to the earlier
    // store generation.
    if (datacontrollers::generationPassed(persistenceController_.data(), generation)) {
        if (completion) completion({}, datacontrollers::staleAnswerError());
        return;
    }
    if (!error) {
        // When the client is not stored, the list goes to completion unchanged, with no pruning
        // and no own entry.
        if (Client* client = storedClient(persistenceController_.data(), clientId)) {
            QList<qint64> ids;
            for (Employee* employee : std::as_const(list)) {
                if (const auto id = employee->id_()) ids.append(*id);
            }
            // Pruning must come before youForClient: the user's own id may be missing from ids,
            // and an entry made earlier could be deleted again. For a non-owner ids is empty, and
            // the list ends up as just that user's entry.
            compareAndRemoveNotValidEmployees(ids, client);
            list.removeIf([](Employee* employee) { return employee->isDeleted(); });
            if (Employee* you = youForClient(client)) {
                // Compares record pointers, so a user the portal already listed is not added
                // twice.
                if (!list.contains(you)) list.append(you);
            }
            client->setEmployees(list);
        }
    }
    if (completion) completion(list, error);
}

void VLEmployeesController::compareAndRemoveNotValidEmployees(const QList<qint64>& ids, Client* client) {
    datacontrollers::deleteClientRecordsNotListed<Employee>(
        contextOf(persistenceController_.data()), client, ids,
        [](const Employee& employee) { return employee.employeer(); });
}

// Finds or creates the logged-in user's entry under this client, and returns null when the
// context, client, actor or actor id is missing.
Employee* VLEmployeesController::youForClient(Client* client) {
    ManagedObjectContext* context = contextOf(persistenceController_.data());
    User* user = userService_->currentlyLoggedInUser();
    Actor* actor = user ? user->actor() : nullptr;
    if (!context || !client || !actor || !actor->id_()) return nullptr;
    const qint64 actorId = *actor->id_();
    const QString actorType = actor->actorType();
    Employee* you = vl_findOrCreateInContext<Employee>(context, [client, actorId, &actorType](const Employee& entry) {
        // Type is part of the match because ids can coincide across types: an "Owner" with id 7
        // does not take over an "Employee" record with id 7.
        return entry.employeer() == client && entry.id_() == std::optional<qint64>(actorId) &&
               entry.type().compare(actorType, Qt::CaseInsensitive) == 0;
    });
    if (!you) return nullptr;
    // Set on found records too, so a changed name or type spelling reaches an existing entry.
    you->setId_(actorId);
    you->setFullName(actor->fullName());
    you->setType(actorType);
    you->setIsYou(true);
    you->setEmployeer(client);
    return you;
}

}  // namespace vellora
