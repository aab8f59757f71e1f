#pragma once

#include <QWidget>

namespace vellora {

// A thin rounded green bar on a grey track.
class VLProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit VLProgressIndicator(QWidget* parent = nullptr);

    double minValue() const { return min_; }
    void setMinValue(double value);
    double maxValue() const { return max_; }
    void setMaxValue(double value);
    double doubleValue() const { return value_; }
    void setDoubleValue(double value);
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);

    // The share of the width the bar covers, 0 to 1.
    double fraction() const;

    QSize sizeHint() const override { return QSize(100, 8); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawBackground(QPainter& painter, QRectF rect);
    void drawProgress(QPainter& painter, QRectF rect, float value);

private:
    double min_ = 0;
    double max_ = 100;
    double value_ = 0;
    bool indeterminate_ = false;
};

}  // namespace vellora
