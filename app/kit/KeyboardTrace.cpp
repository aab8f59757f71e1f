/*
 * Turns focus changes and list refills into log lines through qInfo, both worded by
 * describeForKeyboardTrace. keyboardTraceAsked gates the two paths: without the variable no focus
 * handler is connected and traceChoices prints nothing.
 */
#include "kit/KeyboardTrace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

namespace vellora {

QString describeForKeyboardTrace(const QWidget* widget) {
    if (!widget) return QStringLiteral("nothing");
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) text += QLatin1Char('#') + widget->objectName();
    QString label;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // A check box's words are in a label beside it: its accessible name
        // says them.
        label = button->text().isEmpty() ? button->accessibleName() : button->text();
    } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        // What the user typed may be a password: the field's placeholder names it.
        label = field->placeholderText();
    } else if (widget->isWindow()) {
        label = widget->windowTitle();
    }
    // simplified() folds line breaks and runs of spaces in the label into single spaces, so the
    // entry stays on one line.
    if (!label.isEmpty()) text += QStringLiteral(" \"") + label.simplified() + QLatin1Char('"');
    return text;
}

bool keyboardTraceAsked() {
    // Read at the first call and kept, so a later change to the environment has no effect; an
    // empty value counts as set.
    static const bool asked = qEnvironmentVariableIsSet("VELLORA_TRACE_KEYBOARD");
    return asked;
}

void traceChoices(const QWidget* list, int rows) {
    if (keyboardTraceAsked()) qInfo("vellora: choices %d in %s", rows, qPrintable(describeForKeyboardTrace(list)));
}

void installKeyboardTraceIfAsked() {
    if (!keyboardTraceAsked()) return;
    // Needs the QApplication to exist. Each call adds a connection, so a second one would print
    // every move twice.
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
        const QString line =
            now ? describeForKeyboardTrace(now->window()) + QStringLiteral(" > ") + describeForKeyboardTrace(now)
                : QStringLiteral("nothing");
        qInfo("vellora: keyboard in %s", qPrintable(line));
    });
}

}  // namespace vellora
