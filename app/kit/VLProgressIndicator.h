#pragma once

#include <QWidget>

namespace vellora {

// A thin rounded green bar on a grey track.
class VLProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit VLProgressIndicator(QWidget* parent = nullptr);

    double minValue() const { return m_min; }
    void setMinValue(double value);
    double maxValue() const { return m_max; }
    void setMaxValue(double value);
    double doubleValue() const { return m_value; }
    void setDoubleValue(double value);
    bool isIndeterminate() const { return m_indeterminate; }
    void setIndeterminate(bool indeterminate);

    // The share of the width the bar covers, 0 to 1.
    double fraction() const;

    QSize sizeHint() const override { return QSize(100, 8); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawBackground(QPainter& painter, QRectF rect);
    void drawProgress(QPainter& painter, QRectF rect, float value);

private:
    double m_min = 0;
    double m_max = 100;
    double m_value = 0;
    bool m_indeterminate = false;
};

} // namespace vellora
