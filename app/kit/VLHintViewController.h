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

    QLabel* messageTextField() const { return messageTextField_; }
    INPopoverController* popoverController() const { return popoverController_; }
    QWidget* parentView() const { return parentView_; }
    double popoverWidth() const { return popoverWidth_; }
    double leftOffset() const { return leftOffset_; }
    void setLeftOffset(double offset) { leftOffset_ = offset; }
    bool manageVisibility() const { return manageVisibility_; }
    void setManageVisibility(bool manage);
    // How long the pointer must rest over the view before the hint shows.
    void setHoverDelay(std::chrono::milliseconds delay) { hoverDelay_ = delay; }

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

    QLabel* messageTextField_ = nullptr;
    QPointer<INPopoverController> popoverController_;
    // Held weakly: the hint may outlive its view or go before it.
    QPointer<QWidget> parentView_;
    double popoverWidth_ = 0;
    double leftOffset_ = 0;
    bool manageVisibility_ = false;
    bool tracking_ = false;
    std::chrono::milliseconds hoverDelay_{300};
};

}  // namespace vellora
