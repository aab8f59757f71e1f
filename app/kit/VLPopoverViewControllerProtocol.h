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

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    QWidget* parentView() const { return m_parentView; }
    void setParentView(QWidget* view) { m_parentView = view; }
    INPopoverController* popoverController() const { return m_popoverController; }
    void setPopoverController(INPopoverController* controller) { m_popoverController = controller; }
    bool keepKeyWindowOnResign() const { return m_keepKeyWindowOnResign; }
    void setKeepKeyWindowOnResign(bool keep) { m_keepKeyWindowOnResign = keep; }
    void setPopoverDidCloseHandler(PopoverDidCloseHandler handler) { m_popoverDidCloseHandler = std::move(handler); }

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
    QString m_identifier;
    QPointer<QWidget> m_parentView;
    QPointer<INPopoverController> m_popoverController;
    bool m_keepKeyWindowOnResign = false;
    PopoverDidCloseHandler m_popoverDidCloseHandler;
};

// A pop-over "class" as an input holds it: the factory that makes the view
// controller and its window controller for an input of the given size. The
// caller owns the window controller, which owns the view controller.
using VLPopoverClass = VLPopoverViewControllerProtocol* (*)(QSizeF size,
                                                            std::unique_ptr<INPopoverController>* popoverController);

} // namespace vellora
