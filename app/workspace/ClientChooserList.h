#pragma once

// The clients a client chooser lists, kept in step with the record store as
// it changes: sorted by account name (letter case aside, clients of one name
// in the order they were stored), narrowed by the text typed into the
// chooser's search field, or in the order of the portal's answer to a
// search. The store stays the source of truth: every change comes through
// its change notification, and a change costs what it changed (a page of
// clients is merged into the sorted list, the chooser's rows inserted one by
// one), never a new read and sort of every client.
//
// The files list's and the bulk upload's choosers each own one. GUI thread
// only.

#include "services/store/ManagedObject.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <vector>

namespace vellora {

class Client;
class ManagedObjectContext;
class VLPersistenceController;
class VLPopoverViewController;
struct ContextChanges;

class ClientChooserList : public QObject {
    Q_OBJECT
public:
    explicit ClientChooserList(VLPersistenceController* persistenceController, QObject* parent = nullptr);
    ~ClientChooserList() override;

    // The rows, in the order shown. The first call reads the stored clients;
    // later ones follow the store's changes.
    const QList<Client*>& clients();
    // What row `row` stands for wherever it moves (its client's object id),
    // for the pop-over to keep a selection with; invalid past the rows.
    QVariant identityOfRow(std::int64_t row);

    // The pop-over that shows the rows: told of every row added or taken out,
    // reloaded only when the whole list changes (a new text, a search's
    // answer, a cleared store).
    void setPopover(VLPopoverViewController* popover);

    // The stored clients whose code, full name or account name holds `text`
    // (letter case and the marks on letters aside: "muller" finds "Zoë
    // Müller"), every client for an empty text, sorted by account name. The
    // text already shown changes nothing.
    void filterBy(const QString& text);
    // The stored clients of these ids, in this order (a portal search's
    // answer), each once. Ids that only add to those shown add their rows.
    void showInServerOrder(const QList<qint64>& ids);
    bool showsServerOrder() const { return serverOrder_; }

private:
    struct Sorted {
        Client* client;
        QString name;                  // the account name it was sorted by
        ManagedObject::ObjectID made;  // orders clients of one name
    };

    ManagedObjectContext* context() const;
    void observeContext();
    void forgetEverything();
    void build();
    void storeChanged(const ContextChanges& changes);
    bool matchesText(const Client* client) const;
    bool before(const Sorted& a, const Sorted& b) const;
    // Where the client stands (or would stand) in the sorted list and in the
    // shown one.
    std::vector<Sorted>::iterator sortedPosition(const Sorted& entry);
    qsizetype shownPosition(const Sorted& entry) const;
    Sorted entryFor(Client* client) const;
    // A client new to the list, or one whose values changed.
    void takeIn(Client* client);
    void removeClient(const Client* client);
    void showRow(const Sorted& entry);
    void hideRow(const Client* client);
    QList<Client*> serverOrderedClients(const QList<qint64>& ids) const;
    void replaceShown(QList<Client*> shown);

    QPointer<VLPersistenceController> persistenceController_;
    QPointer<ManagedObjectContext> observedContext_;
    QMetaObject::Connection contextConnection_;
    QPointer<VLPopoverViewController> popover_;
    QCollator collator_;
    bool built_ = false;
    // Every stored client, sorted; each client's key and name as sorted.
    std::vector<Sorted> sorted_;
    QHash<const Client*, Sorted> entries_;
    // The rows.
    QList<Client*> shown_;
    QSet<const Client*> shownSet_;
    QString text_;
    QString foldedText_;
    bool serverOrder_ = false;
    QList<qint64> serverIds_;
    QSet<qint64> serverIdSet_;
};

}  // namespace vellora
