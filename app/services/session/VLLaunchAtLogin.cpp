/*
 * Turns starting at login on and off by writing or deleting a desktop entry in the user's
 * autostart folder. The state is read from that file once, at construction, and then held in
 * enabled_, which changes only after the file operation succeeded. An entry counts as on only if
 * it carries the app's label and has not been switched off by one of the keys desktops use for
 * that.
 */
#include "services/session/VLLaunchAtLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "foundation/Constants.h"

namespace vellora {
namespace {

QString& launcherProgramOverride() {
    static QString program;
    return program;
}

// Our mark in the entry: only the entry carrying it counts as ours.
constexpr char kLabelKey[] = "X-Vellora-Label";

// One argument of an Exec line: quoted, with the characters the quoting
// reserves escaped, then "%" doubled (field codes) and backslashes doubled
// (the file's own string escaping).
QString execArgument(const QString& argument) {
    // The order matters: backslashes are doubled last, so those added by the quoting are doubled
    // too. A path a$b becomes "a\$b" and then "a\\$b"; a single backslash in the path ends up as
    // four.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

bool isTrue(const QString& value) {
    return value.trimmed() == QLatin1String("true");
}
bool isFalse(const QString& value) {
    return value.trimmed() == QLatin1String("false");
}

}  // namespace

VLLaunchAtLogin::VLLaunchAtLogin(QObject* parent) : QObject(parent), enabled_(readCurrentState()) {}

QString VLLaunchAtLogin::autostartEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/vellora-launcher.desktop");
}

QString VLLaunchAtLogin::launcherProgram() {
    if (!launcherProgramOverride().isEmpty()) return launcherProgramOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/LoginLauncher");
}

void VLLaunchAtLogin::setLauncherProgram(const QString& program) {
    launcherProgramOverride() = program;
}

QByteArray VLLaunchAtLogin::autostartEntry(const QString& launcherProgram) {
    // A line break would end the Exec line and turn the rest of the path into a line of its own.
    // The empty result makes setEnabled() fail without touching the file.
    if (launcherProgram.contains(QLatin1Char('\n')) || launcherProgram.contains(QLatin1Char('\r'))) return {};
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Vellora\n");
    text += QStringLiteral("Exec=%1\n").arg(execArgument(launcherProgram));
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    text +=
        QStringLiteral("%1=%2\n").arg(QLatin1String(kLabelKey), QString::fromLatin1(VLVelloraLaunchAtLoginBundleId));
    return text.toUtf8();
}

void VLLaunchAtLogin::setEnabled(bool enabled) {
    // Asking for the state already held does no file work and emits no signal.
    if (enabled == enabled_) return;

    bool done = false;
    const QString path = autostartEntryPath();
    if (enabled) {
        const QByteArray entry = autostartEntry(launcherProgram());
        if (!entry.isEmpty() && QDir().mkpath(QFileInfo(path).absolutePath())) {
            // The entry is written to a temporary file and put in place by commit(), so a failed
            // or short write leaves the previous entry as it was.
            QSaveFile file(path);
            done = file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size() && file.commit();
        }
    } else {
        // An entry that is already gone counts as switched off.
        done = !QFileInfo::exists(path) || QFile::remove(path);
    }

    if (done) {
        enabled_ = enabled;
    }
    // Told either way: after a failure a bound switch snaps back to the
    // state that still holds.
    emit enabledChanged(enabled_);
}

bool VLLaunchAtLogin::readCurrentState() const {
    QFile file(autostartEntryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;

    // Keys count only inside [Desktop Entry]; the same key in another group, or before the first
    // header, is ignored.
    bool inMainGroup = false;
    bool ours = false;
    bool switchedOff = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines with no "=" and lines with nothing before it.
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1);
        if (key == QLatin1String(kLabelKey))
            ours = value.trimmed() == QLatin1String(VLVelloraLaunchAtLoginBundleId);
        else if (key == QLatin1String("Hidden") && isTrue(value))
            switchedOff = true;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled") && isFalse(value))
            switchedOff = true;
    }
    // Without the label the answer is false, even for an entry at this path that is active. One
    // "Hidden=true" or "X-GNOME-Autostart-enabled=false" is enough to switch ours off, and a later
    // line does not undo it.
    return ours && !switchedOff;
}

}  // namespace vellora
