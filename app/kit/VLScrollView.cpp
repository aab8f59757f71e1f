/*
 * Passes wheel events up to the parent while the flag is set; scroll bars and keys still scroll.
 */
#include "kit/VLScrollView.h"

#include <QWheelEvent>

namespace vellora {

VLScrollView::VLScrollView(QWidget* parent) : QScrollArea(parent) {}

void VLScrollView::wheelEvent(QWheelEvent* event) {
    if (disableScrolling_) {
        event->ignore();  // on to the parent
        return;
    }
    QScrollArea::wheelEvent(event);
}

}  // namespace vellora
