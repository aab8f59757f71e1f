#pragma once

#include <QColor>
#include <QWidget>

namespace vellora {

// A container that fills itself with a colour and draws any of its edges as
// a border line, or a border all round with rounded corners. Every setter
// repaints with the current values.
class VLView : public QWidget {
    Q_OBJECT
public:
    explicit VLView(QWidget* parent = nullptr);

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width);
    bool shouldDrawBorderTop() const { return m_top; }
    void setShouldDrawBorderTop(bool draw);
    bool shouldDrawBorderLeft() const { return m_left; }
    void setShouldDrawBorderLeft(bool draw);
    bool shouldDrawBorderRight() const { return m_right; }
    void setShouldDrawBorderRight(bool draw);
    bool shouldDrawBorderBottom() const { return m_bottom; }
    void setShouldDrawBorderBottom(bool draw);
    bool shouldDrawAllBorders() const { return m_all; }
    void setShouldDrawAllBorders(bool draw);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_backgroundColor; // invalid: no fill
    QColor m_borderColor;     // invalid: no border
    qreal m_borderWidth = 0;
    bool m_top = false;
    bool m_left = false;
    bool m_right = false;
    bool m_bottom = false;
    bool m_all = false;
    qreal m_cornerRadius = 0;
};

} // namespace vellora
