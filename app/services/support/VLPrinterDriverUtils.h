#pragma once

// The product's virtual printer: whether it is installed (a CUPS destination
// named after the driver whose make and model carries major version 2), and
// the set-up offer. Linux has no installer package to open, so the set-up
// keeps its bookkeeping (one set-up at a time) and reports that the printer
// is added through the system's printer settings.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "services/network/Error.h"

namespace vellora {

inline constexpr char VLPrinterDriverName[] = "Vellora Printer Driver";

class VLPrinterDriverUtils {
public:
    struct Destination {
        QString name;
        QString makeAndModel;  // "printer-make-and-model", which carries the driver's version
    };
    using DestinationSource = std::function<std::vector<Destination>()>;
    using Completion = std::function<void(const Error&)>;

    static bool isPrinterDriverInstalled();
    // Calls the completion with the reason when the set-up cannot go on; a
    // set-up already running makes this call return at once.
    static void initiatePrinterDriverSetupWithCompletion(Completion completion);
    static bool isSetupInProgress();

    // The driver's major version in a make-and-model text ("... 2.1.0"), if any.
    static std::optional<int> majorRevision(const QString& makeAndModel);
    // Where destinations come from: CUPS unless a test sets its own.
    static void setDestinationSource(DestinationSource source);
};

}  // namespace vellora
