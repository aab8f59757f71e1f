#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>

#include <functional>

namespace vellora {

enum VLButtonType : unsigned {
    VLButtonTypeFilled = 1,
    VLButtonTypeOutlined = 2,
    VLButtonTypeText = 3,
    VLButtonTypeDashed = 4,
};

enum VLButtonColorSchema : unsigned {
    VLButtonColorSchemaBlue = 1,
    VLButtonColorSchemaBlueRed = 2,
    VLButtonColorSchemaGreen = 3,
};

enum VLButtonState : unsigned {
    VLButtonStateNormal = 1,
    VLButtonStateFocused = 2,
    VLButtonStatePressed = 3,
    VLButtonStateDisabled = 4,
};

// Where the button's image sits against its title.
enum VLImagePosition : int {
    VLNoImage = 0,
    VLImageOnly = 1,
    VLImageLeft = 2,
    VLImageOverlaps = 6,
};

// The application's push button: a rounded shape, filled, outlined, dashed
// or text only, in one of three colour schemes, reporting clicks through a
// handler. Its visual state follows the pointer. It takes the keyboard from
// Tab (not from a click), shows it with a ring, and Space presses it.
class VLButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit VLButton(QWidget* parent = nullptr);

    unsigned vl_type() const { return type_; }
    void setVl_type(unsigned type);
    unsigned vl_colorSchema() const { return schema_; }
    void setVl_colorSchema(unsigned schema) { schema_ = schema; }
    unsigned vl_state() const { return state_; }
    void setVl_state(unsigned state);
    bool shouldHighlightOnMouseOver() const { return highlightOnMouseOver_; }
    void setShouldHighlightOnMouseOver(bool highlight) { highlightOnMouseOver_ = highlight; }

    // The window's default button: a Return that no control of its window
    // uses presses it.
    bool isDefault() const { return default_; }
    void setDefault(bool isDefault);

    using ClickHandler = std::function<void()>;
    void setButtonDidClickHandler(ClickHandler handler) { clickHandler_ = std::move(handler); }

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    QImage alternateImage() const { return alternateImage_; }
    void setAlternateImage(const QImage& image);
    int imagePosition() const { return imagePosition_; }
    void setImagePosition(int position);
    // The on/off state, separate from the visual state.
    int state() const { return isChecked() ? 1 : 0; }
    void setState(int state);

    QColor vl_borderColor() const;
    QColor vl_backgroundColor() const;
    QColor vl_textColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pointerOver();
    void watchWindowForReturn();
    QImage chosenImage() const;

    unsigned type_ = VLButtonTypeFilled;
    unsigned schema_ = VLButtonColorSchemaBlue;
    unsigned state_ = VLButtonStateNormal;
    bool highlightOnMouseOver_ = true;
    bool default_ = false;
    bool keyboardFocus_ = false;
    QPointer<QWidget> watchedWindow_;
    ClickHandler clickHandler_;
    QImage image_;
    QImage alternateImage_;
    int imagePosition_ = VLNoImage;
};

// A small check box drawn from three pictures.
class VLToggleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit VLToggleButton(QWidget* parent = nullptr);

    QImage image() const { return image_; }
    QImage alternateImage() const { return alternateImage_; }
    void updateAppearance();

    QSize sizeHint() const override { return QSize(18, 18); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QImage image_;
    QImage alternateImage_;
};

}  // namespace vellora
