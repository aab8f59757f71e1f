#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace vellora {

// A view the user drags around its parent by one of its sub-views, the
// movable part (which must leave mouse presses to its parent). Over the part
// the cursor is an open hand, a closed hand while dragging.
class VLMovableView : public QWidget {
    Q_OBJECT
public:
    explicit VLMovableView(QWidget* parent = nullptr);

    QWidget* movableViewPart() const { return part_; }
    void setMovableViewPart(QWidget* part);
    bool isDragging() const { return dragging_; }
    QPointF firstMouseDownPoint() const { return firstMouseDownPoint_; }

    // Whether a point in this view's coordinates lies on the movable part.
    bool isMouseInMovablePart(QPointF point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void resetCursorRects();

    QPointer<QWidget> part_;
    QPointF firstMouseDownPoint_;
    bool dragging_ = false;
};

}  // namespace vellora
