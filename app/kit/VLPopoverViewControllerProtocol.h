#pragma once

#include "kit/INPopoverController.h"

#include <QKeyEvent>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace vellora {

// What a labelled text input needs of the pop-over it opens (the list, the
// date picker): its identifier, the input it belongs to, the window
// controller that shows it, the keep-open flag set while the pointer is over
// the input, and a handler run once it has closed. The shared behaviour of
// the pop-over's close rules lives here too.
class VLPopoverViewControllerProtocol : public INPopoverControllerDelegate {
public:
    using PopoverDidCloseHandler = std::function<void(VLPopoverViewControllerProtocol*)>;

    // The widget shown in the pop-over.
    virtual QWidget* view() = 0;

    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier) { identifier_ = identifier; }
    QWidget* parentView() const { return parentView_; }
    void setParentView(QWidget* view) { parentView_ = view; }
    INPopoverController* popoverController() const { return popoverController_; }
    void setPopoverController(INPopoverController* controller) { popoverController_ = controller; }
    bool keepKeyWindowOnResign() const { return keepKeyWindowOnResign_; }
    void setKeepKeyWindowOnResign(bool keep) { keepKeyWindowOnResign_ = keep; }
    void setPopoverDidCloseHandler(PopoverDidCloseHandler handler) { popoverDidCloseHandler_ = std::move(handler); }

    // While the keep-open flag is set the pop-over refuses to close on its
    // own and takes the keyboard back.
    bool popoverShouldClose(INPopoverController* popover) override;
    void popoverDidClose(INPopoverController* popover) override;

    // Makes the white pop-over window that list and date pop-overs show in,
    // owning `content`, with the arrow near its right end (under an input's
    // icon), and hands it to the caller.
    static void makeWhitePopover(QWidget* content, VLPopoverViewControllerProtocol* controller, double width,
                                 std::unique_ptr<INPopoverController>* popoverController);

protected:
    // The key press when it is meant for this pop-over's shown window (the
    // pop-over is the key window), else null.
    QKeyEvent* keyPressForShownPopover(QObject* watched, QEvent* event) const;

    // Sent after the close handler; the concrete pop-over tells its owner.
    virtual void didClose() {}

private:
    QString identifier_;
    QPointer<QWidget> parentView_;
    QPointer<INPopoverController> popoverController_;
    bool keepKeyWindowOnResign_ = false;
    PopoverDidCloseHandler popoverDidCloseHandler_;
};

// A pop-over "class" as an input holds it: the factory that makes the view
// controller and its window controller for an input of the given size. The
// caller owns the window controller, which owns the view controller.
using VLPopoverClass = VLPopoverViewControllerProtocol* (*)(QSizeF size,
                                                            std::unique_ptr<INPopoverController>* popoverController);

}  // namespace vellora
