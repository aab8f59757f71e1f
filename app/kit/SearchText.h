#pragma once

#include <QString>

// How the client choosers filter what is already loaded while the user
// types: a client is listed when the typed text occurs in its code, full
// name or account name, whatever the letter case and the marks on the
// letters ("muller" finds "Zoë Müller", "ORSTED" finds "Åsa Ørsted").
namespace vellora::searchtext {

// The text as compared: marks taken off its letters (the letters with a
// stroke, which carry no separate mark, become their plain letter) and
// folded to one case.
QString folded(const QString& text);

// Whether `typed` occurs in `value`, both compared folded. An empty typed
// text occurs everywhere.
bool contains(const QString& value, const QString& typed);

}  // namespace vellora::searchtext
