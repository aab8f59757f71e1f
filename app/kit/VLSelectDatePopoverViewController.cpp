#include "kit/VLSelectDatePopoverViewController.h"

#include "kit/Palette.h"
#include "kit/Fonts.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vellora {

void VLSelectDatePopoverViewControllerDelegate::didCloseSelectDatePopoverViewController(
    VLSelectDatePopoverViewController*)
{
}

VLSelectDatePopoverViewController::VLSelectDatePopoverViewController(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setFont(font::vl_regularFontWithSize(13));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    m_textualDatePicker = new QDateEdit(this);
    m_textualDatePicker->setDisplayFormat(QStringLiteral("MMM-dd-yyyy"));
    m_textualDatePicker->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    m_calendarDatePicker = new QCalendarWidget(this);
    m_calendarDatePicker->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    m_calendarDatePicker->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendarDatePicker->setGridVisible(false);
    layout->addWidget(m_textualDatePicker);
    layout->addWidget(m_calendarDatePicker);

    connect(m_textualDatePicker, &QDateEdit::dateChanged, this, [this] { textualDatePickerDidClick(); });
    connect(m_calendarDatePicker, &QCalendarWidget::clicked, this, [this] { calendarDatePickerDidClick(); });
    connect(m_calendarDatePicker, &QCalendarWidget::activated, this, [this] { calendarDatePickerDidClick(); });

    setDate(QDateTime());
    qApp->installEventFilter(this);
}

VLSelectDatePopoverViewController::~VLSelectDatePopoverViewController() { qApp->removeEventFilter(this); }

VLPopoverViewControllerProtocol* VLSelectDatePopoverViewController::popoverControllerForParentTextInputWithSize(
    QSizeF, std::unique_ptr<INPopoverController>* popoverController)
{
    auto* controller = new VLSelectDatePopoverViewController;
    const QSize fitting = controller->sizeHint();
    controller->m_popoverWidth = fitting.width();
    controller->resize(fitting);
    makeWhitePopover(controller, controller, controller->m_popoverWidth, popoverController);
    return controller;
}

void VLSelectDatePopoverViewController::setDate(const QDateTime& date)
{
    m_date = date;
    const QDate shown = date.isValid() ? date.date() : QDate::currentDate();
    const QSignalBlocker textual(m_textualDatePicker);
    const QSignalBlocker calendar(m_calendarDatePicker);
    m_textualDatePicker->setDate(shown);
    m_calendarDatePicker->setSelectedDate(shown);
}

QDateTime VLSelectDatePopoverViewController::withDay(QDate day) const
{
    // The pickers choose a day; the time of day stays what it was.
    const QTime time = m_date.isValid() ? m_date.time() : QTime::currentTime();
    return QDateTime(day, time);
}

void VLSelectDatePopoverViewController::textualDatePickerDidClick()
{
    // The typed picker reports on Return even when nothing changed: only a
    // different day is a choice.
    const QDate shown = m_date.isValid() ? m_date.date() : QDate::currentDate();
    if (m_textualDatePicker->date() == shown)
        return;
    setDate(withDay(m_textualDatePicker->date()));
}

void VLSelectDatePopoverViewController::calendarDatePickerDidClick()
{
    setDate(withDay(m_calendarDatePicker->selectedDate()));
    if (popoverController())
        popoverController()->forceClosePopover();
}

void VLSelectDatePopoverViewController::didClose()
{
    if (m_delegate)
        m_delegate->didCloseSelectDatePopoverViewController(this);
}

bool VLSelectDatePopoverViewController::eventFilter(QObject* watched, QEvent* event)
{
    QKeyEvent* key = keyPressForShownPopover(watched, event);
    if (!key)
        return false;
    INPopoverController* popover = popoverController();
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_date.isValid()) {
        popover->forceClosePopover();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        setDate(QDateTime());
        popover->forceClosePopover();
    }
    return false;
}

} // namespace vellora
