#pragma once

#include "kit/VLPopoverViewControllerProtocol.h"

#include <QColor>
#include <QPoint>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>

class QAbstractScrollArea;

namespace vellora {

class VLButton;
class VLPopoverViewController;
class VLProgressIndicator;
class VLTableView;
class VLTextInputView;

// One row of the list, filled by the delegate. Rows are painted, not made of
// widgets, so long lists stay light; the title is plain text.
struct VLPopoverCellView {
    struct Label {
        QString text;
        QColor textColor;
        void setText(const QString& value) { text = value; }
    } titleLabel;
};

// The owner of a list pop-over. Every method is optional.
class VLPopoverViewControllerDelegate {
public:
    virtual ~VLPopoverViewControllerDelegate() = default;
    virtual std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController* controller);
    virtual void popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller,
                                                              VLPopoverCellView& cellView, std::int64_t row);
    virtual void popoverViewControllerDidSelectRow(VLPopoverViewController* controller, std::int64_t row);
    // Negative for none.
    virtual std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController* controller);
    virtual void popoverViewControllerSearchFieldDidChangeValue(VLPopoverViewController* controller,
                                                                const QString& value);
    virtual void didClosePopoverViewController(VLPopoverViewController* controller);
    virtual void popoverViewControllerDidReachTopScrollView(VLPopoverViewController* controller,
                                                            QAbstractScrollArea* scrollView);
    virtual void popoverViewControllerDidReachBottomScrollView(VLPopoverViewController* controller,
                                                               QAbstractScrollArea* scrollView);
    // What the row stands for (a client's key, say), the same value wherever
    // the row moves to; invalid when rows have none. A list whose rows are
    // all replaced keeps the selected row selected by it, and never leaves
    // the selection on whatever row now stands at the same place.
    virtual QVariant identityOfRowInPopoverViewController(VLPopoverViewController* controller, std::int64_t row);
};

// The application's pick-list pop-over: an optional "Quick Search" input over
// a list of one-label rows, an optional strip with one action button, and a
// progress indicator for the owner. The owner supplies and hears everything
// through the delegate.
class VLPopoverViewController : public QWidget, public VLPopoverViewControllerProtocol {
    Q_OBJECT
public:
    explicit VLPopoverViewController(QWidget* parent = nullptr);
    ~VLPopoverViewController() override;

    // Makes the list and its pop-over window for an input of the given size:
    // the pop-over is the input's width plus 32.
    static VLPopoverViewControllerProtocol* popoverControllerForParentTextInputWithSize(
        QSizeF size, std::unique_ptr<INPopoverController>* popoverController);

    QWidget* view() override { return this; }

    VLPopoverViewControllerDelegate* delegate() const { return delegate_; }
    // Not owned; stores it and reloads.
    void setDelegate(VLPopoverViewControllerDelegate* delegate);

    double popoverWidth() const { return popoverWidth_; }
    void setPopoverWidth(double width) { popoverWidth_ = width; }
    bool sizeToFitContent() const { return sizeToFitContent_; }
    void setSizeToFitContent(bool fit);
    // Caps the fitted height (the room the owner has for the list, arrow
    // included): a list longer than that keeps the cap and scrolls.
    void setMaximumFittingHeight(std::optional<qreal> height);
    bool isVerticalScrollerEnabled() const { return verticalScrollerEnabled_; }
    void setVerticalScrollerEnabled(bool enabled);
    bool shouldDisplaySearchView() const { return shouldDisplaySearchView_; }
    void setShouldDisplaySearchView(bool display);
    bool shouldDisplayActionButton() const { return shouldDisplayActionButton_; }
    void setShouldDisplayActionButton(bool display);
    QString searchTerm() const { return searchTerm_; }
    // Writes a different term into the search input, which tells the
    // delegate once; an equal term does nothing.
    void setSearchTerm(const QString& term);

    VLTableView* tableView() const { return tableView_; }
    QAbstractScrollArea* scrollView() const;
    VLProgressIndicator* progressIndicator() const { return progressIndicator_; }
    VLButton* actionButton() const { return actionButton_; }
    VLTextInputView* searchTextInputView() const { return searchTextInputView_; }
    QWidget* actionButtonContainerView() const { return actionButtonContainerView_; }
    int scrollViewTopConstraint() const { return topConstraint_; }
    int scrollViewBottomConstraint() const { return bottomConstraint_; }

    // Asks the delegate again for the rows.
    void reloadData();
    // The delegate's rows changed in one place only: `count` rows at `first`
    // were added (each asked for when shown), or the `count` rows that stood
    // at `first` were taken out. The other rows keep their selection and the
    // list its scroll position, as a reload would not.
    void insertRows(std::int64_t first, std::int64_t count);
    void removeRows(std::int64_t first, std::int64_t count);
    // The row pick: tells the delegate and closes.
    void tableViewDidSelect();
    // The content size the list wants when it sizes to fit.
    QSizeF fittingContentSize() const;

    void setInitialSelectionDelay(std::chrono::milliseconds delay) { initialSelectionDelay_ = delay; }

    void popoverDidShow(INPopoverController* popover) override;

protected:
    void didClose() override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ListModel;

    void layoutSubviews();
    void growForBand(int delta);
    void sizeToFitIfNeeded();
    void scrollPositionChanged(int value);
    void selectRowAt(int row);
    void selectionChanged();
    void forgetChoice();
    int rowWithIdentity(const QVariant& identity) const;

    VLPopoverViewControllerDelegate* delegate_ = nullptr;
    ListModel* model_ = nullptr;
    VLTextInputView* searchTextInputView_ = nullptr;
    VLTableView* tableView_ = nullptr;
    VLProgressIndicator* progressIndicator_ = nullptr;
    QWidget* actionButtonContainerView_ = nullptr;
    VLButton* actionButton_ = nullptr;
    double popoverWidth_ = 0;
    bool sizeToFitContent_ = false;
    std::optional<qreal> maximumFittingHeight_;
    bool verticalScrollerEnabled_ = false;
    bool shouldDisplaySearchView_ = false;
    bool shouldDisplayActionButton_ = false;
    QString searchTerm_;
    int topConstraint_ = 16;
    int bottomConstraint_ = 16;
    std::chrono::milliseconds initialSelectionDelay_{200};
    // The row count at which the bottom was last told (-1: not yet).
    int bottomReportedAtRows_ = -1;
    // A reload took away the row the person had selected: Return picks
    // nothing (not even a lone row) until they type, point or use an arrow.
    bool choiceDisplaced_ = false;
    // What the selected row stands for (the owner's identity of it), taken
    // when the row was selected; and whether the list itself is changing,
    // when the table's own moves of the selection are no one's choice.
    QVariant selectedIdentity_;
    bool listChanging_ = false;
    bool typing_ = false;
    // Where the pointer was when the selection last followed it: a move
    // event at the same place is no move of the person's.
    std::optional<QPoint> lastPointerPosition_;
};

}  // namespace vellora
