#pragma once

#include "kit/VLPopoverViewControllerProtocol.h"

#include <QColor>
#include <QWidget>

#include <chrono>
#include <cstdint>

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

    VLPopoverViewControllerDelegate* delegate() const { return m_delegate; }
    // Not owned; stores it and reloads.
    void setDelegate(VLPopoverViewControllerDelegate* delegate);

    double popoverWidth() const { return m_popoverWidth; }
    void setPopoverWidth(double width) { m_popoverWidth = width; }
    bool sizeToFitContent() const { return m_sizeToFitContent; }
    void setSizeToFitContent(bool fit);
    bool isVerticalScrollerEnabled() const { return m_verticalScrollerEnabled; }
    void setVerticalScrollerEnabled(bool enabled);
    bool shouldDisplaySearchView() const { return m_shouldDisplaySearchView; }
    void setShouldDisplaySearchView(bool display);
    bool shouldDisplayActionButton() const { return m_shouldDisplayActionButton; }
    void setShouldDisplayActionButton(bool display);
    QString searchTerm() const { return m_searchTerm; }
    // Writes a different term into the search input, which tells the
    // delegate once; an equal term does nothing.
    void setSearchTerm(const QString& term);

    VLTableView* tableView() const { return m_tableView; }
    QAbstractScrollArea* scrollView() const;
    VLProgressIndicator* progressIndicator() const { return m_progressIndicator; }
    VLButton* actionButton() const { return m_actionButton; }
    VLTextInputView* searchTextInputView() const { return m_searchTextInputView; }
    QWidget* actionButtonContainerView() const { return m_actionButtonContainerView; }
    int scrollViewTopConstraint() const { return m_topConstraint; }
    int scrollViewBottomConstraint() const { return m_bottomConstraint; }

    // Asks the delegate again for the rows.
    void reloadData();
    // The row pick: tells the delegate and closes.
    void tableViewDidSelect();
    // The content size the list wants when it sizes to fit.
    QSizeF fittingContentSize() const;

    void setInitialSelectionDelay(std::chrono::milliseconds delay) { m_initialSelectionDelay = delay; }

    void popoverDidShow(INPopoverController* popover) override;

protected:
    void didClose() override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ListModel;

    void layoutSubviews();
    void sizeToFitIfNeeded();
    void reportBottomIfUnscrollable();
    void scrollPositionChanged(int value);

    VLPopoverViewControllerDelegate* m_delegate = nullptr;
    ListModel* m_model = nullptr;
    VLTextInputView* m_searchTextInputView = nullptr;
    VLTableView* m_tableView = nullptr;
    VLProgressIndicator* m_progressIndicator = nullptr;
    QWidget* m_actionButtonContainerView = nullptr;
    VLButton* m_actionButton = nullptr;
    double m_popoverWidth = 0;
    bool m_sizeToFitContent = false;
    bool m_verticalScrollerEnabled = false;
    bool m_shouldDisplaySearchView = false;
    bool m_shouldDisplayActionButton = false;
    QString m_searchTerm;
    int m_topConstraint = 16;
    int m_bottomConstraint = 16;
    std::chrono::milliseconds m_initialSelectionDelay{200};
    bool m_bottomCheckPending = false;
};

} // namespace vellora
