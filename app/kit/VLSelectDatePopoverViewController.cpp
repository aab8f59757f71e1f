#include "kit/VLSelectDatePopoverViewController.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vellora {

void VLSelectDatePopoverViewControllerDelegate::didCloseSelectDatePopoverViewController(
    VLSelectDatePopoverViewController*) {}

VLSelectDatePopoverViewController::VLSelectDatePopoverViewController(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setFont(font::vl_regularFontWithSize(13));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    textualDatePicker_ = new QDateEdit(this);
    textualDatePicker_->setDisplayFormat(QStringLiteral("MMM-dd-yyyy"));
    textualDatePicker_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    calendarDatePicker_ = new QCalendarWidget(this);
    calendarDatePicker_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    calendarDatePicker_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendarDatePicker_->setGridVisible(false);
    layout->addWidget(textualDatePicker_);
    layout->addWidget(calendarDatePicker_);

    connect(textualDatePicker_, &QDateEdit::dateChanged, this, [this] { textualDatePickerDidClick(); });
    connect(calendarDatePicker_, &QCalendarWidget::clicked, this, [this] { calendarDatePickerDidClick(); });
    connect(calendarDatePicker_, &QCalendarWidget::activated, this, [this] { calendarDatePickerDidClick(); });

    setDate(QDateTime());
    qApp->installEventFilter(this);
}

VLSelectDatePopoverViewController::~VLSelectDatePopoverViewController() {
    qApp->removeEventFilter(this);
}

VLPopoverViewControllerProtocol* VLSelectDatePopoverViewController::popoverControllerForParentTextInputWithSize(
    QSizeF, std::unique_ptr<INPopoverController>* popoverController) {
    auto* controller = new VLSelectDatePopoverViewController;
    const QSize fitting = controller->sizeHint();
    controller->popoverWidth_ = fitting.width();
    controller->resize(fitting);
    makeWhitePopover(controller, controller, controller->popoverWidth_, popoverController);
    return controller;
}

void VLSelectDatePopoverViewController::setDate(const QDateTime& date) {
    date_ = date;
    const QDate shown = date.isValid() ? date.date() : QDate::currentDate();
    const QSignalBlocker textual(textualDatePicker_);
    const QSignalBlocker calendar(calendarDatePicker_);
    textualDatePicker_->setDate(shown);
    calendarDatePicker_->setSelectedDate(shown);
}

QDateTime VLSelectDatePopoverViewController::withDay(QDate day) const {
    // The pickers choose a day; the time of day stays what it was.
    const QTime time = date_.isValid() ? date_.time() : QTime::currentTime();
    return QDateTime(day, time);
}

void VLSelectDatePopoverViewController::textualDatePickerDidClick() {
    // The typed picker reports on Return even when nothing changed: only a
    // different day is a choice.
    const QDate shown = date_.isValid() ? date_.date() : QDate::currentDate();
    if (textualDatePicker_->date() == shown) return;
    setDate(withDay(textualDatePicker_->date()));
}

void VLSelectDatePopoverViewController::calendarDatePickerDidClick() {
    setDate(withDay(calendarDatePicker_->selectedDate()));
    if (popoverController()) popoverController()->forceClosePopover();
}

void VLSelectDatePopoverViewController::didClose() {
    if (delegate_) delegate_->didCloseSelectDatePopoverViewController(this);
}

bool VLSelectDatePopoverViewController::eventFilter(QObject* watched, QEvent* event) {
    QKeyEvent* key = keyPressForShownPopover(watched, event);
    if (!key) return false;
    INPopoverController* popover = popoverController();
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && date_.isValid()) {
        popover->forceClosePopover();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        setDate(QDateTime());
        popover->forceClosePopover();
    }
    return false;
}

}  // namespace vellora
