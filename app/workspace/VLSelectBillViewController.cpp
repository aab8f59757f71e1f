/*
 * Shows the bills of one upload's client as a checkable table and remembers, through a weak
 * pointer, which one is marked. Setting the upload seeds the mark, starts a download and draws the
 * rows; download answers, a change of client and a finished new bill form come back to the same
 * full redraw. Rows carry no bill identity: row N stands for element N of bills(), so the model
 * must be filled in that order. Clicks arrive by signal and keys by event filter, and both mark
 * through tableViewDidClick. Leaving the picker is left to handlers set from outside, which may be
 * empty.
 */
#include "workspace/VLSelectBillViewController.h"

#include "kit/DisplayName.h"
#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLTableView.h"
#include "services/data/VLBillsController.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/FileUpload.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/DateFormats.h"
#include "services/support/PriceFormat.h"
#include "workspace/PickerHeader.h"
#include "workspace/VLCreateNewBillViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

VLSelectBillViewController::VLSelectBillViewController(VLPersistenceController* persistenceController,
                                                       DetailPanesEnvironment environment, QWidget* parent)
    : QWidget(parent),
      persistenceController_(persistenceController),
      environment_(std::move(environment)),
      billsController_(std::make_unique<VLBillsController>(persistenceController)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    // The lambdas look at backHandler_ when the button is pressed, not now, so the handler can be
    // set after construction.
    const PickerHeader header = addPickerHeader(
        this, column,
        [this] {
            if (backHandler_) backHandler_();
        },
        tr("NEW BILL"), [this] { createNewBillButtonDidClick(); });
    backButton_ = header.backButton;
    createNewBillButton_ = header.actionButton;
    titleLabel_ = header.titleLabel;

    tableView_ = new VLTableView(this);
    model_ = new QStandardItemModel(this);
    tableView_->setModel(model_);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    // Selection and mark are two things here: the highlight follows pointer and keyboard, while
    // the check state shows selectedBill_.
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(tableView_, &QAbstractItemView::clicked, this, [this] { tableViewDidClick(); });
    // Qt emits clicked for the first press and release of a double click, so the row has been
    // marked by the time this handler runs.
    connect(tableView_, &QAbstractItemView::doubleClicked, this, [this] {
        if (doubleClickHandler_) doubleClickHandler_();
    });
    // Keys and focus reach the table itself, but mouse moves go to its viewport, hence two
    // filters. Without mouse tracking, moves would arrive only while a button is held down.
    tableView_->installEventFilter(this);
    tableView_->viewport()->setMouseTracking(true);
    tableView_->viewport()->installEventFilter(this);
    column->addWidget(tableView_, 1);
    // Giving the picker the focus lands on the list, where the key handling is.
    setFocusProxy(tableView_);

    // Without a persistence controller there is no context; the picker then works without change
    // notices.
    if (ManagedObjectContext* store = context()) {
        connect(store, &ManagedObjectContext::objectsDidChange, this,
                [this](const ContextChanges& changes) { storeChanged(changes); });
    }
}

// Defined here because the header only forward-declares VLBillsController, and unique_ptr needs
// the complete type to delete it.
VLSelectBillViewController::~VLSelectBillViewController() = default;

ManagedObjectContext* VLSelectBillViewController::context() const {
    return persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
}

void VLSelectBillViewController::setFileUpload(FileUpload* fileUpload) {
    fileUpload_ = fileUpload;
    // Remembered so that storeChanged can tell a real change of client from a notice that names
    // the key but leaves the same client.
    listedClient_ = fileUpload && !fileUpload->isDeleted() ? fileUpload->client() : nullptr;
    downloadBills();
    // Set before the closing reload, so the last redraw of this method shows the new upload's bill
    // and not the mark of the previous one.
    selectedBill_ = fileUpload && !fileUpload->isDeleted() ? fileUpload->bill() : nullptr;
    reloadData();
}

// The mark is checked when read, not when stored. QPointer covers a bill object that is gone,
// isDeleted() one that still exists but is deleted, and the client test one that belongs
// elsewhere; each reads as no mark.
Bill* VLSelectBillViewController::selectedBill() const {
    Bill* bill = selectedBill_.data();
    const FileUpload* upload = fileUpload_.data();
    // Only a bill of the upload's own client: another client's bill would
    // lock the document to someone else's debt.
    if (!bill || bill->isDeleted() || !upload || upload->isDeleted() || !upload->client() ||
        bill->client() != upload->client())
        return nullptr;
    return bill;
}

// Neither checks the bill nor redraws: the check marks follow at the next reloadData().
void VLSelectBillViewController::setSelectedBill(Bill* bill) {
    selectedBill_ = bill;
}

// Read afresh from the records at each call, so the result may have moved on from the rows on
// screen. Callers that go from row to bill check the range first.
QList<Bill*> VLSelectBillViewController::bills() const {
    const FileUpload* upload = fileUpload_.data();
    const Client* client = upload && !upload->isDeleted() ? upload->client() : nullptr;
    return client ? client->bill() : QList<Bill*>();
}

// Absent parts are left out before joining, so no stray gaps appear: a bill with an amount and a
// description but no posting date gives two parts with one separator between them.
QString VLSelectBillViewController::textForBill(const Bill& bill) {
    QStringList parts;
    if (bill.amount()) parts << numberformatter::vl_priceStringFromNumber(QVariant(*bill.amount()));
    if (bill.postedAt().isValid()) parts << dateformatter::vl_localDateStringFromDate(bill.postedAt());
    if (!bill.descriptionText().isEmpty()) parts << bill.descriptionText();
    return parts.join(QStringLiteral("   "));
}

// item() gives null for a row outside the model, so such a row counts as unmarked.
bool VLSelectBillViewController::isRowMarked(int row) const {
    const QStandardItem* item = model_->item(row);
    return item && item->checkState() == Qt::Checked;
}

void VLSelectBillViewController::downloadBills() {
    const FileUpload* upload = fileUpload_.data();
    const Client* client = upload && !upload->isDeleted() ? upload->client() : nullptr;
    if (!client || !client->id_()) return;
    // The answer may come after the picker is closed, so the callback holds it weakly and checks
    // before touching a member.
    QPointer<VLSelectBillViewController> self(this);
    billsController_->downloadBillsIfNeededByIdClient(*client->id_(),
                                                      [self](const QList<Bill*>&, const std::optional<Error>& error) {
                                                          if (!self) return;
                                                          // Code -999 is passed over without a dialog. With or
                                                          // without an error the rows are drawn again from the
                                                          // records; the list in the answer is not used.
                                                          if (error && error->code() != -999)
                                                              self->environment_.dialogs.error(*error);
                                                          self->reloadData();
                                                      });
}

// With no upload, or a deleted one, the title and rows stay as they were.
void VLSelectBillViewController::reloadData() {
    const FileUpload* upload = fileUpload_.data();
    if (!upload || upload->isDeleted()) return;
    const QString colour = color::vl_colorWithRGBHex(0x191E41).name();
    const QString regular = font::vl_regularFontWithSize(15).family();
    // arg() with several strings fills all markers in one pass, so a file name containing "%1" is
    // not expanded again. Escaping keeps a name with "<" or "&" from being read as markup.
    titleLabel_->setText(QStringLiteral("<span style=\"color:%1; font-family:'%2'; font-size:15pt\">%3</span>"
                                        "<span style=\"color:%1; font-family:'%4'; font-size:15pt\">%5</span>"
                                        "<span style=\"color:%1; font-family:'%2'; font-size:15pt\">%6</span>")
                             .arg(colour, regular, tr("Select the bill to tie ").toHtmlEscaped(),
                                  font::vl_boldFontWithSize(15).family(),
                                  displayname::oneLine(upload->fileName()).toHtmlEscaped(), tr(" to").toHtmlEscaped()));
    // clear() drops the selection, so the row number is saved first and put back below if it still
    // exists: with row 4 selected and only 3 rows afterwards, nothing is restored.
    const int selectedRow = tableView_->selectedRow();
    model_->clear();
    const QList<Bill*> list = bills();
    const Bill* marked = selectedBill();
    for (Bill* bill : list) {
        auto* item = new QStandardItem(textForBill(*bill));
        item->setCheckable(true);
        // Compared with the checked mark from selectedBill(); when that is null, no row is
        // checked.
        item->setCheckState(bill == marked ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(bill->descriptionText());
        model_->appendRow(item);
    }
    if (selectedRow >= 0 && selectedRow < model_->rowCount()) tableView_->selectRow(selectedRow);
    // While the keyboard is on the list, a lost selection is replaced at once, otherwise Space and
    // Return would have no row to act on.
    if (tableView_->hasFocus()) selectRowForKeyboard();
    const qsizetype markedRow = marked ? list.indexOf(const_cast<Bill*>(marked)) : -1;
    if (markedRow < 0) return;
    QPointer<VLSelectBillViewController> self(this);
    QPointer<Bill> wanted(const_cast<Bill*>(marked));
    // The scroll waits for revealDelay, and the list may change meanwhile, so the row is looked up
    // again by bill instead of reusing markedRow.
    QTimer::singleShot(environment_.revealDelay, this, [self, wanted] {
        if (!self || !wanted) return;
        const qsizetype row = self->bills().indexOf(wanted.data());
        if (row >= 0) self->tableView_->scrollTo(self->model_->index(static_cast<int>(row), 0));
    });
}

void VLSelectBillViewController::selectRowForKeyboard() {
    // The keyboard starts on the marked bill, else on the first one, so
    // that Space and Return act without a Down first.
    if (tableView_->selectedRow() >= 0 || model_->rowCount() == 0) return;
    const qsizetype marked = selectedBill() ? bills().indexOf(selectedBill()) : -1;
    tableView_->selectRow(marked >= 0 ? static_cast<int>(marked) : 0);
}

void VLSelectBillViewController::tableViewDidClick() {
    const int row = tableView_->selectedRow();
    const QList<Bill*> list = bills();
    // The rows may be older than the records: with 3 rows drawn and 2 bills left, a click on row 2
    // is ignored instead of reading past the end.
    if (row < 0 || row >= list.size()) return;
    selectedBill_ = list.at(row);
    // Check states change in place, without a rebuild, so selection and scroll position stay.
    // Exactly the chosen row ends up checked.
    for (int at = 0; at < model_->rowCount(); ++at)
        model_->item(at)->setCheckState(at == row ? Qt::Checked : Qt::Unchecked);
}

void VLSelectBillViewController::createNewBillButtonDidClick() {
    FileUpload* upload = fileUpload_.data();
    // newBillForm_ is a weak pointer: while a form lives, another press does nothing, and once it
    // is destroyed the button works again.
    if (!upload || upload->isDeleted() || !upload->client() || newBillForm_) return;
    auto* form = new VLCreateNewBillViewController(persistenceController_.data(), upload);
    newBillForm_ = form;
    QPointer<VLSelectBillViewController> self(this);
    QPointer<VLCreateNewBillViewController> formRef(form);
    // Copied so that the modal window can still be dismissed when the picker is gone by the time
    // the form answers.
    const DetailPanesEnvironment environment = environment_;
    form->setCompletionHandler([self, environment, formRef](Bill* bill, const std::optional<Error>& error) {
        if (error && error->code() != URLErrorCancelled && self && formRef) {
            self->presentRefusedNewBill(formRef, *error);
            return;
        }
        if (environment.dismissModalWindow) environment.dismissModalWindow();
        if (!self) return;
        // The keyboard comes back to the list, not to the window behind.
        self->tableView_->setFocus(Qt::OtherFocusReason);
        if (error) self->environment_.dialogs.error(*error);
        // Marked before the reload so that the redraw checks its row. selectedBill() still hides
        // it if the upload's client has changed meanwhile.
        if (bill && !bill->isDeleted()) self->selectedBill_ = bill;
        self->reloadData();
    });
    presentNewBillForm(form);
}

void VLSelectBillViewController::presentNewBillForm(VLCreateNewBillViewController* form) {
    // With no way to show it, the parentless form would leak and, through newBillForm_, block the
    // button from then on.
    if (!environment_.presentModalWindow) {
        delete form;
        return;
    }
    QPointer<VLSelectBillViewController> self(this);
    const DetailPanesEnvironment environment = environment_;
    environment_.presentModalWindow(form, tr("Create New Bill"), [self, environment] {
        if (environment.dismissModalWindow) environment.dismissModalWindow();
        if (self) self->tableView_->setFocus(Qt::OtherFocusReason);
    });
}

void VLSelectBillViewController::presentRefusedNewBill(VLCreateNewBillViewController* form, const Error& error) {
    // The window holding the form goes for the error dialog, which shows
    // only one at a time; the form waits with this picker, everything typed
    // in it, and comes back in a window of its own once the dialog is read.
    // Not hidden by hand: a widget hidden so stays hidden in its next window.
    form->setParent(this);
    // Qt deletes child widgets with their parent, so the form had to move out of the window before
    // this call. As the picker's child it now goes with the picker, and formRef below turns null.
    if (environment_.dismissModalWindow) environment_.dismissModalWindow();
    form->submissionWasRefused();
    QPointer<VLSelectBillViewController> self(this);
    QPointer<VLCreateNewBillViewController> formRef(form);
    environment_.dialogs.error(error, [self, formRef] {
        if (self && formRef) self->presentNewBillForm(formRef);
    });
}

void VLSelectBillViewController::storeChanged(const ContextChanges& changes) {
    FileUpload* upload = fileUpload_.data();
    if (!upload || upload->isDeleted()) return;
    for (const ManagedObject* object : changes.updated) {
        // Only this upload's client matters here; a change to bills alone does not redraw the
        // list.
        if (object != upload || !changes.changedKeysOf(object).contains(QStringLiteral("client"))) continue;
        // Another client: the mark of the old client's bill goes.
        if (upload->client() != listedClient_.data()) {
            listedClient_ = upload->client();
            selectedBill_ = nullptr;
        }
        QPointer<VLSelectBillViewController> self(this);
        // Queued so that the redraw and the download start after the store has finished sending
        // its notice, not in the middle of it.
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            self->reloadData();
            self->downloadBills();
        });
        return;
    }
}

bool VLSelectBillViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tableView_->viewport() && event->type() == QEvent::MouseMove) {
        // The selection follows the pointer, so a click on a radio button
        // marks the row under it and Return marks the row pointed at.
        const int row = tableView_->rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y());
        if (row >= 0 && row != tableView_->selectedRow()) tableView_->selectRow(row);
    }
    if (watched == tableView_ && event->type() == QEvent::FocusIn) selectRowForKeyboard();
    if (watched == tableView_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && tableView_->selectedRow() >= 0) {
            // Return marks the row and chooses it, as a double click does.
            tableViewDidClick();
            // Called through a copy, so the closure stays alive even if the handler replaces
            // itself or closes the picker; no member is touched afterwards.
            const std::function<void()> choose = doubleClickHandler_;
            if (choose) choose();
            return true;
        }
        // Space marks without choosing, so the picker stays open.
        if (key->key() == Qt::Key_Space && tableView_->selectedRow() >= 0) {
            tableViewDidClick();
            return true;
        }
        if (key->key() == Qt::Key_Escape && backHandler_) {
            backHandler_();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VLSelectBillViewController::keyPressEvent(QKeyEvent* event) {
    // Reached by the keys the header's buttons leave alone. The new bill
    // form is a dialog over the window: its own Escape closes it first.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && backHandler_) {
        // Accepted first, so the key does not travel on to the parent widgets, and nothing is left
        // to do on the event once the handler has run.
        event->accept();
        backHandler_();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vellora
