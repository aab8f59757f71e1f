#pragma once

// Release notes come from the update feed as HTML written by someone else.
// Before they are stored or shown they are reduced to a few harmless tags
// (paragraphs, line breaks, lists, headings, emphasis, code) without any
// attribute: no scripts, no styles, no pictures, no links to follow, and so
// nothing that could load a remote resource.

#include <QString>

namespace vellora::releasenotes {

QString sanitizedHtml(const QString& html);

}  // namespace vellora::releasenotes
