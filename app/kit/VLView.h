#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

namespace vellora {

// A container that fills itself with a colour and draws any of its edges as
// a border line, or a border all round with rounded corners. Rounded corners
// clip everything: the fill, the lines and the children. Every setter
// repaints with the current values.
class VLView : public QWidget {
    Q_OBJECT
public:
    explicit VLView(QWidget* parent = nullptr);

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal width);
    bool shouldDrawBorderTop() const { return top_; }
    void setShouldDrawBorderTop(bool draw);
    bool shouldDrawBorderLeft() const { return left_; }
    void setShouldDrawBorderLeft(bool draw);
    bool shouldDrawBorderRight() const { return right_; }
    void setShouldDrawBorderRight(bool draw);
    bool shouldDrawBorderBottom() const { return bottom_; }
    void setShouldDrawBorderBottom(bool draw);
    bool shouldDrawAllBorders() const { return all_; }
    void setShouldDrawAllBorders(bool draw);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPainterPath roundedBounds() const;
    void updateCornerMask();

    QColor backgroundColor_;  // invalid: no fill
    QColor borderColor_;      // invalid: no border
    qreal borderWidth_ = 0;
    bool top_ = false;
    bool left_ = false;
    bool right_ = false;
    bool bottom_ = false;
    bool all_ = false;
    qreal cornerRadius_ = 0;
};

}  // namespace vellora
