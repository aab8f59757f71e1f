/*
 * Looks for the driver among the printers a replaceable source lists, and answers set-up requests
 * with an error. The source is asked again on every check, so a newly added printer is noticed
 * without a restart. The source and the set-up flag are shared by the whole process and have no
 * lock.
 */
#include "services/support/VLPrinterDriverUtils.h"

#include <QRegularExpression>

#include <cups/cups.h>

#include "services/network/ApiErrors.h"

namespace vellora {
namespace {

bool setupInProgress = false;

std::vector<VLPrinterDriverUtils::Destination> cupsDestinations() {
    std::vector<VLPrinterDriverUtils::Destination> found;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        const char* model = cupsGetOption("printer-make-and-model", dests[i].num_options, dests[i].options);
        // The strings belong to CUPS until cupsFreeDests, so they are copied first. A printer
        // without the option gets a null model, from which no version can be read.
        found.push_back({QString::fromUtf8(dests[i].name), model ? QString::fromUtf8(model) : QString()});
    }
    cupsFreeDests(count, dests);
    return found;
}

VLPrinterDriverUtils::DestinationSource& source() {
    static VLPrinterDriverUtils::DestinationSource current = cupsDestinations;
    return current;
}

// CUPS names hold no blanks: "Vellora Printer Driver" is queued as
// "Vellora_Printer_Driver"; either spelling counts.
bool isDriverName(const QString& name) {
    const QString wanted = QString::fromLatin1(VLPrinterDriverName);
    return name.compare(wanted, Qt::CaseInsensitive) == 0 ||
           name.compare(QString(wanted).replace(QLatin1Char(' '), QLatin1Char('_')), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::optional<int> VLPrinterDriverUtils::majorRevision(const QString& makeAndModel) {
    // Only a number ending the text counts, after a blank or at the start: "Model 500 v2.1.0"
    // gives 2, while "2.1 beta" gives none.
    static const QRegularExpression version(QStringLiteral("(?:^|\\s)v?(\\d+)(?:\\.\\d+)*\\s*$"));
    const auto match = version.match(makeAndModel);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const int major = match.captured(1).toInt(&ok);
    // A run of digits too long for an int counts as no version.
    return ok ? std::optional<int>(major) : std::nullopt;
}

bool VLPrinterDriverUtils::isPrinterDriverInstalled() {
    for (const auto& destination : source()()) {
        // The first printer with the driver's name decides; later ones are not looked at, even if
        // this one has another version or none.
        if (isDriverName(destination.name)) return majorRevision(destination.makeAndModel) == 2;
    }
    return false;
}

void VLPrinterDriverUtils::initiatePrinterDriverSetupWithCompletion(Completion completion) {
    // The completion of a refused call is dropped, not kept for later.
    if (setupInProgress) return;
    setupInProgress = true;
    // No package to download or open here; the flag is cleared on every
    // ending so a later offer can run again.
    const auto error = error::vl_errorWithDomain(
        VLAppErrorDomain(), QStringLiteral("Add the Vellora printer in the system's printer settings: "
                                           "it cannot be installed from the app on this system."));
    // Cleared before the completion runs, so the completion can itself start another set-up.
    setupInProgress = false;
    if (completion) completion(error);
}

bool VLPrinterDriverUtils::isSetupInProgress() {
    return setupInProgress;
}

void VLPrinterDriverUtils::setDestinationSource(DestinationSource newSource) {
    // An empty function restores CUPS; stored as it is, it would throw when
    // isPrinterDriverInstalled calls it.
    source() = newSource ? std::move(newSource) : DestinationSource(cupsDestinations);
}

}  // namespace vellora
