#pragma once

#include <QBrush>
#include <QImage>
#include <QScrollBar>

namespace vellora {

// The lists' vertical scroll bar: a track and a knob built from drawn pieces
// (top cap, repeating middle, bottom cap), no arrows, 16 points wide.
class VLScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit VLScroller(QWidget* parent = nullptr);

    static bool isCompatibleWithOverlayScrollers() { return false; }
    static int scrollerWidthForControlSize(int controlSize = 0, int scrollerStyle = 0);

    // Where the knob is drawn, in the scroller's coordinates.
    QRect knobRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drawKnobSlot(QPainter& painter, QRectF slot);
    void drawKnob(QPainter& painter);
    void drawPieces(QPainter& painter, QRectF rect, const QImage& top, const QBrush& fill, int fillWidth,
                    const QImage& bottom);

    QImage scrollKnobTopPart_;
    QImage scrollKnobBottomPart_;
    QImage scrollKnobFillPart_;
    QBrush scrollKnobFillPartColor_;
    QImage scrollTopPart_;
    QImage scrollBottomPart_;
    QImage scrollFillPart_;
    QBrush scrollFillPartColor_;
    int dragOffset_ = -1;
};

}  // namespace vellora
