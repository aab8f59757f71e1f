#pragma once

#include <QScrollArea>

namespace vellora {

// A scroll view that can hand wheel events on instead of scrolling, so that
// a form does not scroll under an open pop-over.
class VLScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit VLScrollView(QWidget* parent = nullptr);

    bool disableScrolling() const { return disableScrolling_; }
    void setDisableScrolling(bool disable) { disableScrolling_ = disable; }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    bool disableScrolling_ = false;
};

}  // namespace vellora
