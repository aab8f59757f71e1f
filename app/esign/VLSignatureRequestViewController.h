#pragma once

// The e-signature request screen: the PDF of one pending upload with the
// field templates, the fields placed on its pages (each with its signer
// among the client's users), the request's options (identity verification,
// reminders, sending once uploaded) and the firm's balance. It edits the
// upload's SignatureRequest record only when its request is read
// (`signatureRequest`); linking the request to the upload is the caller's
// ("SAVE", see VLSignatureRequestPane). It never talks to the portal about
// signatures.
//
// A PDF that does not open (missing, damaged, locked) shows why, and the
// templates stay disabled for as long as it is shown.

#include "esign/VLPDFView.h"
#include "services/network/Error.h"
#include "services/records/FileUpload.h"
#include "services/records/SignatureRequest.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;

namespace vellora {

class VLButton;
class VLClientsController;
class VLPDFTemplateElementView;
class VLPersistenceController;
class VLTextInputView;
class VLUserService;
class VLHintViewController;
class INPopoverController;
struct ContextChanges;

class VLSignatureRequestViewController : public QWidget, public VLPDFViewDelegate {
    Q_OBJECT
public:
    // The store defaults to the app's (ApplicationServices).
    explicit VLSignatureRequestViewController(VLPersistenceController* persistenceController = nullptr,
                                              QWidget* parent = nullptr);
    ~VLSignatureRequestViewController() override;

    FileUpload* fileUpload() const { return fileUpload_; }
    // Opens the upload's PDF (discarding every placed field), takes its
    // request (if any) as the one edited, and reloads.
    void setFileUpload(FileUpload* fileUpload);

    // Writes the screen into the edited request (made when there is none)
    // and answers it.
    SignatureRequest* signatureRequest();
    void setSignatureRequest(SignatureRequest* request) { signatureRequest_ = request; }

    // Refuses a PDF that could not be opened (its reason shown again), then
    // checks the reminder inputs (each shows its own message; the second is
    // not checked when the first fails), then every placed field must have a
    // signer ("Choose a signer for every field" in the dialog queue). No
    // field at all is allowed.
    bool validate();

    using BackHandler = std::function<void()>;
    void setBackButtonDidClickHandler(BackHandler handler) { backHandler_ = std::move(handler); }
    void backButtonDidClick();

    // The main window's dialog queue; unset shows nothing.
    using ErrorPresenter = std::function<void(const Error&)>;
    void setPresentModalError(ErrorPresenter presenter) { presentModalError_ = std::move(presenter); }

    // VLPDFViewDelegate
    QStringList supportedPasteboardTypes() override;
    VLPDFElementViewController* viewControllerForPasteboardType(const QString& type) override;

    // Options.
    bool requireKBA() const { return requireKBA_; }
    void setRequireKBA(bool value);
    bool reminderEnabled() const { return reminderEnabled_; }
    void setReminderEnabled(bool value);
    qint64 reminderRepeatCount() const { return reminderRepeatCount_; }
    void setReminderRepeatCount(qint64 value);
    qint64 reminderRepeatDelayDays() const { return reminderRepeatDelayDays_; }
    void setReminderRepeatDelayDays(qint64 value);
    bool send() const { return send_; }
    void setSend(bool value);
    QString firmBalance() const { return firmBalance_; }

    // Enables or disables the three templates together (never while the
    // PDF could not be opened).
    void enableControls(bool enabled);
    void reloadData();

    // The PDF's load failure as shown; empty when it opened.
    QString pdfErrorMessage() const { return pdfErrorMessage_; }
    // The bounds the next PDF is opened and drawn within (tests shorten
    // the time a page may take).
    void setPdfLimits(const PdfFile::Limits& limits) { pdfLimits_ = limits; }

    VLPDFView* pdfView() const { return pdfView_; }
    VLPDFTemplateElementView* signatureTemplateView() const { return templates_[0]; }
    VLPDFTemplateElementView* initialsTemplateView() const { return templates_[1]; }
    VLPDFTemplateElementView* dateTemplateView() const { return templates_[2]; }
    VLTextInputView* reminderRepeatCountTextInputView() const { return repeatCountInput_; }
    VLTextInputView* reminderRepeatDelayDaysTextInputView() const { return repeatDelayInput_; }
    QCheckBox* requireKBACheckBox() const { return kbaCheckBox_; }
    QCheckBox* remindersToggleButton() const { return remindersToggle_; }
    QCheckBox* sendCheckBox() const { return sendCheckBox_; }
    QWidget* remindersHelpView() const { return remindersHelpView_; }
    // Says that the client has no user who can sign; hidden otherwise.
    QLabel* noSignerLabel() const { return noSignerLabel_; }
    QWidget* sendHelpView() const { return sendHelpView_; }
    QLabel* balanceLabel() const { return balanceLabel_; }
    VLButton* backButton() const { return backButton_; }

private:
    void reloadSignatureRequest();
    void updateSignatureRequest();
    void updateFirmBalance();
    // What the client's users allow: reminders (a user with an e-mail) and
    // signers at all (the notice and the fields' choosers when none).
    void updateForClientUsers();
    void clientDidChange();
    // Runs `then` once the client's users are known (downloading them when
    // the client has none stored); a failed download is shown and `then`
    // does not run.
    void withClientUsers(std::function<void()> then);
    void mocDidChange(const ContextChanges& changes);
    void presentError(const Error& error) const;
    void showPdfError(const QString& message);
    void placeStoredFields();
    void buildInterface();

    QPointer<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLClientsController> clientsController_;
    std::unique_ptr<VLUserService> userService_;
    QPointer<FileUpload> fileUpload_;
    QPointer<SignatureRequest> signatureRequest_;
    BackHandler backHandler_;
    ErrorPresenter presentModalError_;

    // The upload's PDF once open; null while it opens or cannot be shown.
    std::shared_ptr<PdfFile> document_;
    // Each PDF opened gets a number; an answer for an earlier one is
    // dropped.
    quint64 openSerial_ = 0;
    // What the last reload asked of the templates: enabled once the
    // client's users are known (they also wait for the PDF's pages).
    bool controlsEnabled_ = false;
    // Whether the edited request has been put on the screen (its fields on
    // the pages, its options in the controls). Until then, and while the
    // PDF cannot be shown, reading the request leaves what it stores.
    bool requestShown_ = false;
    QString pdfErrorMessage_;
    PdfFile::Limits pdfLimits_;
    // Each reload or client change gets a number; answers for an earlier
    // one are dropped.
    quint64 reloadSerial_ = 0;

    bool requireKBA_ = false;
    bool reminderEnabled_ = false;
    qint64 reminderRepeatCount_ = 1;
    qint64 reminderRepeatDelayDays_ = 3;
    bool send_ = false;
    QString firmBalance_;
    // A firm refresh asked for and not yet answered.
    bool firmBalanceAsked_ = false;

    VLPDFView* pdfView_ = nullptr;
    QLabel* pdfErrorLabel_ = nullptr;
    std::array<VLPDFTemplateElementView*, 3> templates_{};
    VLTextInputView* repeatCountInput_ = nullptr;
    VLTextInputView* repeatDelayInput_ = nullptr;
    QCheckBox* kbaCheckBox_ = nullptr;
    QCheckBox* remindersToggle_ = nullptr;
    QCheckBox* sendCheckBox_ = nullptr;
    QWidget* remindersHelpView_ = nullptr;
    QLabel* noSignerLabel_ = nullptr;
    QWidget* sendHelpView_ = nullptr;
    QLabel* balanceLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    VLButton* backButton_ = nullptr;
    std::unique_ptr<INPopoverController> remindersPopoverViewController_;
    std::unique_ptr<INPopoverController> sendPopoverViewController_;
};

}  // namespace vellora
