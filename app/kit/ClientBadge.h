#pragma once

#include <QImage>
#include <QTextDocument>
#include <memory>

#include "services/records/Client.h"

// How a client shows in lists and panes: its code on a coloured badge, and
// the badge before its account name. The record keeps the values (code,
// status, name); the painting lives here with the palette and the fonts.
namespace vellora::clientbadge {

// The client's code on a rounded badge of 32 x 16 (device-independent
// pixels), coloured by status: green "online", amber "offline", grey
// otherwise. Drawn anew on every call.
QImage codeBadge(const Client& client, qreal devicePixelRatio = 1.0);

// The badge followed by three blanks and the account name, as a text
// document a view can paint (plain text: the name is never read as
// markup). The link form sets the name in blue and underlined.
std::unique_ptr<QTextDocument> badgeAndFullName(const Client& client);
std::unique_ptr<QTextDocument> badgeAndFullNameLink(const Client& client);

}  // namespace vellora::clientbadge
