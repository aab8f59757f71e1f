#pragma once

#include <QString>

// How a name from the user's disk or the portal is shown: file names,
// client names, folder names. A name is data, not layout: it must not break
// onto a second line, turn the text around it backwards or hide characters
// that tell two names apart. So every name is shown
//   - on one line: line and paragraph breaks, tabs and other control
//     characters show as visible symbols (U+2400 block) or as <U+XXXX>;
//   - with its direction controls (embeddings, overrides, isolates, marks)
//     shown as <U+XXXX> instead of obeyed, so "Evil <U+202E>txt.exe" cannot
//     pass for "Evil exe.txt";
//   - with invisible characters (zero-width spaces and joiners, soft hyphens,
//     byte-order marks, fillers, tags) shown as <U+XXXX>, so that two names
//     that differ only in those no longer look alike.
// Letters of right-to-left scripts keep their natural direction.
namespace vellora::displayname {

// The name as one line of visible characters.
QString oneLine(const QString& name);

}  // namespace vellora::displayname
