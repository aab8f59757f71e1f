/*
 * Keeps one chosen date in step between a typed picker and a calendar inside a pop-over. Changes
 * from either picker go through setDate(), which stores the date and shows it in both with their
 * signals blocked. Choosing a day keeps the time of day. Where a click or key both sets the date
 * and closes, the date is set first, so that it is settled when didClose() tells the delegate.
 * Keys come through an event filter on the whole application, in place from the end of
 * construction until destruction.
 */
#include "kit/VLSelectDatePopoverViewController.h"

#include "kit/Fonts.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellora {

namespace {

// The pickers in the kit's colours and type rather than Qt's own: white
// ground, the lists' ink, the buttons' blue for the chosen day, light
// titles for the weekday names, and days of other months greyed.
void applyKitLook(QWidget* controller, QCalendarWidget* calendar, QDateEdit* textual) {
    // Starts from a copy of the controller's palette, so roles not named here keep their values.
    QPalette palette = controller->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
        palette.setColor(role, Qt::white);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, color::vl_popoverItemTextColor());
    palette.setColor(QPalette::Highlight, color::vl_blueFilledButtonNormalColor());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, color::vl_lightTitleTextColor());
    palette.setColor(QPalette::Disabled, QPalette::Text, color::vl_disabledTitleTextColor());
    palette.setColor(QPalette::Mid, color::vl_separatorColor());
    palette.setColor(QPalette::Dark, color::vl_separatorColor());
    // Set on the controller rather than on each picker: child widgets inherit it.
    controller->setPalette(palette);

    textual->setFont(font::vl_regularFontWithSize(13));
    calendar->setFont(font::vl_regularFontWithSize(13));
    QTextCharFormat header;
    header.setForeground(color::vl_lightTitleTextColor());
    header.setFont(font::vl_regularFontWithSize(12));
    calendar->setHeaderTextFormat(header);
    QTextCharFormat day;
    day.setForeground(color::vl_popoverItemTextColor());
    // Qt shows weekend days in red by default; this gives them the same ink as the others.
    for (Qt::DayOfWeek weekday : {Qt::Saturday, Qt::Sunday}) calendar->setWeekdayTextFormat(weekday, day);

    // The month bar: Qt paints it in the highlight colour; here it is white
    // with the title's ink and the kit's triangles.
    if (auto* bar = calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"))) {
        // The bar and the arrow buttons are looked up by names Qt uses internally, so each result
        // is checked and a part that is not found keeps Qt's look. The bar gets its own palette
        // because a white highlight in the shared one would hide the chosen day in the grid.
        QPalette barPalette = palette;
        barPalette.setColor(QPalette::Highlight, Qt::white);
        barPalette.setColor(QPalette::HighlightedText, color::vl_titleTextColor());
        barPalette.setColor(QPalette::ButtonText, color::vl_titleTextColor());
        bar->setPalette(barPalette);
        for (QToolButton* button : bar->findChildren<QToolButton*>()) {
            button->setFont(font::vl_boldFontWithSize(13));
            button->setAutoRaise(true);
        }
    }
    const QImage right = kitImageNamed(QStringLiteral("TriangleRight"));
    if (auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(QIcon(QPixmap::fromImage(right)));
    // One image serves both arrows: this one is flipped left to right.
    if (auto* previous = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")))
        previous->setIcon(QIcon(QPixmap::fromImage(right.mirrored(true, false))));
}

}  // namespace

// Does nothing by default, so a delegate overrides it only if it needs the news.
void VLSelectDatePopoverViewControllerDelegate::didCloseSelectDatePopoverViewController(
    VLSelectDatePopoverViewController*) {}

VLSelectDatePopoverViewController::VLSelectDatePopoverViewController(QWidget* parent) : QWidget(parent) {
    // A plain child widget does not paint its own ground unless this is on; it then fills with the
    // Window colour set below.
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
    // The fixed locale keeps the short month names in English whatever the system's language, as
    // in "Mar-05-2024".
    textualDatePicker_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    calendarDatePicker_ = new QCalendarWidget(this);
    calendarDatePicker_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    calendarDatePicker_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendarDatePicker_->setGridVisible(false);
    layout->addWidget(textualDatePicker_);
    layout->addWidget(calendarDatePicker_);
    applyKitLook(this, calendarDatePicker_, textualDatePicker_);

    connect(textualDatePicker_, &QDateEdit::dateChanged, this, [this] { textualDatePickerDidClick(); });
    // The arrow keys move the calendar's day: the typed picker follows, as
    // it does a click (which then closes).
    connect(calendarDatePicker_, &QCalendarWidget::selectionChanged, this,
            [this] { setDate(withDay(calendarDatePicker_->selectedDate())); });
    connect(calendarDatePicker_, &QCalendarWidget::clicked, this, [this] { calendarDatePickerDidClick(); });
    connect(calendarDatePicker_, &QCalendarWidget::activated, this, [this] { calendarDatePickerDidClick(); });

    // Starts with no date chosen, while both pickers show today.
    setDate(QDateTime());
    // Installed on the application rather than on this widget, so that keys are seen whichever
    // widget has the focus.
    qApp->installEventFilter(this);
}

VLSelectDatePopoverViewController::~VLSelectDatePopoverViewController() {
    qApp->removeEventFilter(this);
}

VLPopoverViewControllerProtocol* VLSelectDatePopoverViewController::popoverControllerForParentTextInputWithSize(
    QSizeF, std::unique_ptr<INPopoverController>* popoverController) {
    auto* controller = new VLSelectDatePopoverViewController;
    // The size passed in is not used: the pickers' own size hint, known once the constructor has
    // built the layout, decides the width and height.
    const QSize fitting = controller->sizeHint();
    controller->popoverWidth_ = fitting.width();
    controller->resize(fitting);
    makeWhitePopover(controller, controller, controller->popoverWidth_, popoverController);
    return controller;
}

void VLSelectDatePopoverViewController::setDate(const QDateTime& date) {
    date_ = date;
    const QDate shown = date.isValid() ? date.date() : QDate::currentDate();
    // Without the blockers the calendar's selectionChanged could call back into setDate() with a
    // full date, turning "none chosen" into today. They let go when the method returns.
    const QSignalBlocker textual(textualDatePicker_);
    const QSignalBlocker calendar(calendarDatePicker_);
    textualDatePicker_->setDate(shown);
    calendarDatePicker_->setSelectedDate(shown);
}

QDateTime VLSelectDatePopoverViewController::withDay(QDate day) const {
    // The pickers choose a day; the time of day stays what it was.
    const QTime time = date_.isValid() ? date_.time() : QTime::currentTime();
    // With 5 March 14:30 stored, choosing the 9th gives 9 March 14:30. With no date stored, the
    // current time is used.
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
    // A click on the day already selected changes no selection, so the date must be set here too.
    // This is how today can be clicked when no date was chosen yet.
    setDate(withDay(calendarDatePicker_->selectedDate()));
    if (popoverController()) popoverController()->forceClosePopover();
}

void VLSelectDatePopoverViewController::didClose() {
    if (delegate_) delegate_->didCloseSelectDatePopoverViewController(this);
}

bool VLSelectDatePopoverViewController::eventFilter(QObject* watched, QEvent* event) {
    QKeyEvent* key = keyPressForShownPopover(watched, event);
    if (!key) return false;
    // Used below without a null check: a key returned above is taken to mean that the pop-over is
    // shown.
    INPopoverController* popover = popoverController();
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // Without a date yet the pickers show today: Return chooses the day
        // shown, so a keyboard user can take it without a click.
        if (!date_.isValid()) setDate(withDay(calendarDatePicker_->selectedDate()));
        popover->forceClosePopover();
        // Return is used up here, so it does not go on to the focused widget.
        return true;
    }
    // Escape clears the date before closing, so the delegate finds none. Unlike Return, the key is
    // then passed on.
    if (key->key() == Qt::Key_Escape) {
        setDate(QDateTime());
        popover->forceClosePopover();
    }
    return false;
}

}  // namespace vellora
