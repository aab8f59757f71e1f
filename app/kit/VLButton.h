#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>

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
// handler. Its visual state follows the pointer.
class VLButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit VLButton(QWidget* parent = nullptr);

    unsigned vl_type() const { return m_type; }
    void setVl_type(unsigned type);
    unsigned vl_colorSchema() const { return m_schema; }
    void setVl_colorSchema(unsigned schema) { m_schema = schema; }
    unsigned vl_state() const { return m_state; }
    void setVl_state(unsigned state);
    bool shouldHighlightOnMouseOver() const { return m_highlightOnMouseOver; }
    void setShouldHighlightOnMouseOver(bool highlight) { m_highlightOnMouseOver = highlight; }

    using ClickHandler = std::function<void()>;
    void setButtonDidClickHandler(ClickHandler handler) { m_clickHandler = std::move(handler); }

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QImage alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const QImage& image);
    int imagePosition() const { return m_imagePosition; }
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

private:
    void pointerOver();
    QImage chosenImage() const;

    unsigned m_type = VLButtonTypeFilled;
    unsigned m_schema = VLButtonColorSchemaBlue;
    unsigned m_state = VLButtonStateNormal;
    bool m_highlightOnMouseOver = true;
    ClickHandler m_clickHandler;
    QImage m_image;
    QImage m_alternateImage;
    int m_imagePosition = VLNoImage;
};

// A small check box drawn from three pictures.
class VLToggleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit VLToggleButton(QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    QImage alternateImage() const { return m_alternateImage; }
    void updateAppearance();

    QSize sizeHint() const override { return QSize(18, 18); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QImage m_image;
    QImage m_alternateImage;
};

} // namespace vellora
