#pragma once

#include "kit/VLPopoverViewControllerProtocol.h"

#include <QDateTime>
#include <QWidget>

class QCalendarWidget;
class QDateEdit;

namespace vellora {

class VLSelectDatePopoverViewController;

class VLSelectDatePopoverViewControllerDelegate {
public:
    virtual ~VLSelectDatePopoverViewControllerDelegate() = default;
    // The pop-over has closed; `date()` holds the choice, invalid for none.
    virtual void didCloseSelectDatePopoverViewController(VLSelectDatePopoverViewController* controller);
};

// The date pop-over of a date input: a typed-date picker and a calendar that
// always show the same day, drawn in the kit's colours. A click on a day
// picks it and closes; the arrow keys move the day; Return closes keeping
// the date (the day shown, when none was chosen); Escape closes clearing it.
class VLSelectDatePopoverViewController : public QWidget, public VLPopoverViewControllerProtocol {
    Q_OBJECT
public:
    explicit VLSelectDatePopoverViewController(QWidget* parent = nullptr);
    ~VLSelectDatePopoverViewController() override;

    static VLPopoverViewControllerProtocol* popoverControllerForParentTextInputWithSize(
        QSizeF size, std::unique_ptr<INPopoverController>* popoverController);

    QWidget* view() override { return this; }

    // Invalid for none: the pickers then show the current day.
    QDateTime date() const { return date_; }
    void setDate(const QDateTime& date);

    VLSelectDatePopoverViewControllerDelegate* delegate() const { return delegate_; }
    // Not owned.
    void setDelegate(VLSelectDatePopoverViewControllerDelegate* delegate) { delegate_ = delegate; }
    double popoverWidth() const { return popoverWidth_; }

    QDateEdit* textualDatePicker() const { return textualDatePicker_; }
    QCalendarWidget* calendarDatePicker() const { return calendarDatePicker_; }

    void textualDatePickerDidClick();
    void calendarDatePickerDidClick();

protected:
    void didClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDateTime withDay(QDate day) const;

    QDateTime date_;
    VLSelectDatePopoverViewControllerDelegate* delegate_ = nullptr;
    double popoverWidth_ = 0;
    QDateEdit* textualDatePicker_ = nullptr;
    QCalendarWidget* calendarDatePicker_ = nullptr;
};

}  // namespace vellora
