/*
 * Reduces HTML to a short list of bare tags in one pass from left to right. Text is copied, while
 * each tag is either rebuilt from its name, left out alone, or left out with its content. The
 * index always moves past what was just handled, so nothing is read twice.
 */
#include "shell/ReleaseNotes.h"

#include <QSet>

namespace vellora::releasenotes {
namespace {

const QSet<QString>& keptTags() {
    static const QSet<QString> tags = {
        QStringLiteral("p"),  QStringLiteral("br"), QStringLiteral("ul"),     QStringLiteral("ol"),
        QStringLiteral("li"), QStringLiteral("h1"), QStringLiteral("h2"),     QStringLiteral("h3"),
        QStringLiteral("h4"), QStringLiteral("b"),  QStringLiteral("strong"), QStringLiteral("i"),
        QStringLiteral("em"), QStringLiteral("u"),  QStringLiteral("code"),   QStringLiteral("pre")};
    return tags;
}

// Elements dropped with everything inside them.
const QSet<QString>& droppedElements() {
    static const QSet<QString> tags = {QStringLiteral("script"),  QStringLiteral("style"),  QStringLiteral("head"),
                                       QStringLiteral("title"),   QStringLiteral("iframe"), QStringLiteral("object"),
                                       QStringLiteral("embed"),   QStringLiteral("svg"),    QStringLiteral("template"),
                                       QStringLiteral("noscript")};
    return tags;
}

// The end of the tag starting at `from` ('<'), quotes respected; -1 when
// the tag never ends.
qsizetype tagEnd(const QString& html, qsizetype from) {
    // Holds the quote character that is open, null outside quotes. With title="x>y" the > after x
    // is passed over, and the one that closes the tag is returned.
    QChar quote;
    for (qsizetype i = from + 1; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

}  // namespace

QString sanitizedHtml(const QString& html) {
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html[i];
        if (c != QLatin1Char('<')) {
            // Character entities in the text pass through unchanged, as & is not escaped again.
            out.append(c == QLatin1Char('>') ? QStringLiteral("&gt;") : QString(c));
            ++i;
            continue;
        }
        // A comment, a declaration or a processing instruction goes whole.
        if (html.mid(i, 4) == QStringLiteral("<!--")) {
            // Looked for before tagEnd() runs, because an apostrophe in a comment would count
            // there as an opening quote. A comment that never ends takes the rest of the notes
            // with it.
            const qsizetype end = html.indexOf(QStringLiteral("-->"), i + 4);
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const qsizetype end = tagEnd(html, i);
        if (end < 0) break;  // an unfinished tag ends the notes
        const QString inner = html.mid(i + 1, end - i - 1).trimmed();
        i = end + 1;
        if (inner.startsWith(QLatin1Char('!')) || inner.startsWith(QLatin1Char('?'))) continue;

        const bool closing = inner.startsWith(QLatin1Char('/'));
        QString name;
        // The name stops at the first character that is no letter or digit, so "BR/" gives "br".
        for (const QChar n : closing ? inner.mid(1) : inner) {
            if (!n.isLetterOrNumber()) break;
            name.append(n.toLower());
        }
        if (name.isEmpty()) continue;

        // A stray end tag of such an element does not come in here; it is left out below, as its
        // name is not a kept one.
        if (!closing && droppedElements().contains(name)) {
            // Skip to the element's own end tag (or the end of the notes).
            const QString closer = QStringLiteral("</") + name;
            // The name was lowercased, so the search has to ignore case to find an end tag in
            // capitals.
            const qsizetype at = html.indexOf(closer, i, Qt::CaseInsensitive);
            if (at < 0) break;
            const qsizetype after = tagEnd(html, at);
            i = after < 0 ? html.size() : after + 1;
            continue;
        }
        if (!keptTags().contains(name)) continue;
        // Only the name is written back, which is how attributes disappear. Tags are not balanced:
        // one left open in the input stays open in the result.
        out.append(closing ? QStringLiteral("</") + name + QLatin1Char('>')
                           : QLatin1Char('<') + name + QLatin1Char('>'));
    }
    return out;
}

}  // namespace vellora::releasenotes
