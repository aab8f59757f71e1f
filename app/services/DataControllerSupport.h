#pragma once

// What the data controllers share about answers that arrive late: each
// request remembers the store generation it was sent in, and an answer for
// an earlier generation (the user signed out meanwhile) must not write the
// previous session's records into the new store.

#include "services/Error.h"

#include <QJsonValue>
#include <QtGlobal>

#include <optional>

namespace vellora {

class VLPersistenceController;

namespace datacontrollers {

// The store's generation now; 0 without a controller.
quint64 currentGeneration(const VLPersistenceController* controller);

// True when the store was cleared (or is gone) since `generation`.
bool generationPassed(const VLPersistenceController* controller, quint64 generation);

// The portal's integer id under `key` of a list entry: none when missing,
// null, or not a whole number (a number given as text counts).
std::optional<qint64> portalId(const QJsonValue& entry, const char* key = "id");

// The error a dropped answer completes with: the request's cancellation.
Error staleAnswerError();

}  // namespace datacontrollers
}  // namespace vellora
