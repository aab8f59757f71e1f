/*
 * Builds the one description of the record entities that the store works from. Each row joins an
 * entity's name to a factory for its record class and to its relationships, whose destinations and
 * inverses are given as names and matched by exact spelling. A two-way link is therefore declared
 * twice, once in each entity, with each side naming the other: Client's employees names employeer,
 * and Employee's employeer names employees. Renaming one side means changing its partner too,
 * along with whatever code uses that key. The table is built on first use and shared from then on.
 */
#include "services/store/ManagedObjectModel.h"

#include "services/records/Actor.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"
#include "services/records/Directory.h"
#include "services/records/Employee.h"
#include "services/records/FileUpload.h"
#include "services/records/Firm.h"
#include "services/records/SignatureRequest.h"
#include "services/records/User.h"

namespace vellora {

namespace {

// Gives the rows one common factory signature: the new record is handed over as a pointer to the
// base class, and the caller owns it. T must derive from ManagedObject and be constructible
// without arguments, so a class added to the table needs both.
template <class T>
std::unique_ptr<ManagedObject> make() {
    return std::make_unique<T>();
}

}  // namespace

// Relationships: name, destination, to-many, ordered, inverse, delete rule.
// A client takes its folders, users, team and bills with it; uploads only
// forget what they pointed at, so a pending upload is never lost with them.
const ManagedObjectModel& ManagedObjectModel::vellora() {
    // A function-local static is built once, even if first calls race. Cascades run from owner to
    // owned, and wherever a cascading relationship has an inverse, that inverse nullifies:
    // deleting a Bill leaves its Client, while deleting the Client deletes the Bill. They also
    // chain: a client with 2 root folders of 3 childless subfolders each takes 2 + 6 = 8
    // directories with it. Deleting a User takes its Actor and Firm but only unlinks its clients,
    // and a FileUpload takes its SignatureRequest. An empty inverse, as for creator, marks a link
    // declared from one side only.
    static const ManagedObjectModel model({
        {QStringLiteral("Actor"),
         &make<Actor>,
         {
             {QStringLiteral("user"), QStringLiteral("User"), false, false, QStringLiteral("actor"),
              DeleteRule::Nullify},
         }},
        {QStringLiteral("Bill"),
         &make<Bill>,
         {
             {QStringLiteral("client"), QStringLiteral("Client"), false, false, QStringLiteral("bill"),
              DeleteRule::Nullify},
             {QStringLiteral("creator"), QStringLiteral("Employee"), false, false, QString(), DeleteRule::Nullify},
         }},
        {QStringLiteral("Client"),
         &make<Client>,
         {
             {QStringLiteral("rootDirs"), QStringLiteral("Directory"), true, true, QString(), DeleteRule::Cascade},
             {QStringLiteral("clientUser"), QStringLiteral("ClientUser"), true, true, QStringLiteral("client"),
              DeleteRule::Cascade},
             {QStringLiteral("employees"), QStringLiteral("Employee"), true, true, QStringLiteral("employeer"),
              DeleteRule::Cascade},
             {QStringLiteral("bill"), QStringLiteral("Bill"), true, true, QStringLiteral("client"),
              DeleteRule::Cascade},
             {QStringLiteral("fileUloads"), QStringLiteral("FileUpload"), true, false, QStringLiteral("client"),
              DeleteRule::Nullify},
             {QStringLiteral("user"), QStringLiteral("User"), false, false, QStringLiteral("client"),
              DeleteRule::Nullify},
         }},
        {QStringLiteral("ClientUser"),
         &make<ClientUser>,
         {
             {QStringLiteral("client"), QStringLiteral("Client"), false, false, QStringLiteral("clientUser"),
              DeleteRule::Nullify},
         }},
        {QStringLiteral("Directory"),
         &make<Directory>,
         {
             {QStringLiteral("parent"), QStringLiteral("Directory"), false, false, QStringLiteral("children"),
              DeleteRule::Nullify},
             {QStringLiteral("children"), QStringLiteral("Directory"), true, true, QStringLiteral("parent"),
              DeleteRule::Cascade},
             {QStringLiteral("bulkClient"), QStringLiteral("Client"), false, false, QString(), DeleteRule::Nullify},
             {QStringLiteral("bulkRoot"), QStringLiteral("Directory"), false, false, QString(), DeleteRule::Nullify},
             {QStringLiteral("bulkFileUpload"), QStringLiteral("FileUpload"), true, true,
              QStringLiteral("bulkParentDir"), DeleteRule::Nullify},
         }},
        {QStringLiteral("Employee"),
         &make<Employee>,
         {
             {QStringLiteral("employeer"), QStringLiteral("Client"), false, false, QStringLiteral("employees"),
              DeleteRule::Nullify},
         }},
        {QStringLiteral("FileUpload"),
         &make<FileUpload>,
         {
             {QStringLiteral("client"), QStringLiteral("Client"), false, false, QStringLiteral("fileUloads"),
              DeleteRule::Nullify},
             {QStringLiteral("remoteRootDir"), QStringLiteral("Directory"), false, false, QString(),
              DeleteRule::Nullify},
             {QStringLiteral("remoteDir"), QStringLiteral("Directory"), false, false, QString(), DeleteRule::Nullify},
             {QStringLiteral("bill"), QStringLiteral("Bill"), false, false, QString(), DeleteRule::Nullify},
             {QStringLiteral("signatureRequest"), QStringLiteral("SignatureRequest"), false, false,
              QStringLiteral("fileUpload"), DeleteRule::Cascade},
             {QStringLiteral("bulkParentDir"), QStringLiteral("Directory"), false, false,
              QStringLiteral("bulkFileUpload"), DeleteRule::Nullify},
         }},
        {QStringLiteral("Firm"),
         &make<Firm>,
         {
             {QStringLiteral("user"), QStringLiteral("User"), false, false, QStringLiteral("firm"),
              DeleteRule::Nullify},
         }},
        {QStringLiteral("SignatureRequest"),
         &make<SignatureRequest>,
         {
             {QStringLiteral("fileUpload"), QStringLiteral("FileUpload"), false, false,
              QStringLiteral("signatureRequest"), DeleteRule::Nullify},
         }},
        {QStringLiteral("User"),
         &make<User>,
         {
             {QStringLiteral("actor"), QStringLiteral("Actor"), false, false, QStringLiteral("user"),
              DeleteRule::Cascade},
             {QStringLiteral("firm"), QStringLiteral("Firm"), false, false, QStringLiteral("user"),
              DeleteRule::Cascade},
             {QStringLiteral("client"), QStringLiteral("Client"), true, false, QStringLiteral("user"),
              DeleteRule::Nullify},
         }},
    });
    // Contexts keep a reference to the model rather than a copy, so what is returned has to
    // outlive them; the static does so for any context destroyed before the program's static
    // objects are.
    return model;
}

}  // namespace vellora
