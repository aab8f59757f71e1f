#pragma once

#include "kit/INPopoverController.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

class QLabel;

namespace vellora {

// A short message in a small dark pop-over beside a view. With managed
// visibility it shows while the pointer rests over the view and hides when
// it leaves; otherwise the owner shows and hides it. It refuses every close
// the pop-over asks for itself: only closePopover hides it. Showing it never
// takes the keyboard from the main window.
class VLHintViewController : public QWidget, public INPopoverControllerDelegate {
    Q_OBJECT
public:
    explicit VLHintViewController(QWidget* parent = nullptr);
    ~VLHintViewController() override;

    // The caller owns the returned pop-over controller, which owns the hint.
    static VLHintViewController* hintViewControllerForView(QWidget* view, double leftOffset, const QString& message,
                                                           bool manageVisibility,
                                                           std::unique_ptr<INPopoverController>* popoverController);

    QLabel* messageTextField() const { return m_messageTextField; }
    INPopoverController* popoverController() const { return m_popoverController; }
    QWidget* parentView() const { return m_parentView; }
    double popoverWidth() const { return m_popoverWidth; }
    double leftOffset() const { return m_leftOffset; }
    void setLeftOffset(double offset) { m_leftOffset = offset; }
    bool manageVisibility() const { return m_manageVisibility; }
    void setManageVisibility(bool manage);
    // How long the pointer must rest over the view before the hint shows.
    void setHoverDelay(std::chrono::milliseconds delay) { m_hoverDelay = delay; }

    // The anchor rectangle in the parent view and the side the hint goes.
    QRectF anchorRect() const;
    INPopoverArrowDirection arrowDirection() const;

    void showPopover();
    void closePopover();

    bool popoverShouldClose(INPopoverController* popover) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void mouseEnteredParent();

    QLabel* m_messageTextField = nullptr;
    QPointer<INPopoverController> m_popoverController;
    // Held weakly: the hint may outlive its view or go before it.
    QPointer<QWidget> m_parentView;
    double m_popoverWidth = 0;
    double m_leftOffset = 0;
    bool m_manageVisibility = false;
    bool m_tracking = false;
    std::chrono::milliseconds m_hoverDelay{300};
};

} // namespace vellora
