#include "kit/DisplayName.h"

namespace vellora::displayname {

namespace {

QString escaped(char32_t code) {
    return QStringLiteral("<U+%1>").arg(QString::number(uint(code), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// Characters that draw nothing, or nothing a reader can tell from a blank,
// although they are not ordinary spaces.
bool isInvisible(char32_t code) {
    switch (code) {
        case 0x034F:  // combining grapheme joiner
        case 0x115F:  // Hangul fillers
        case 0x1160:
        case 0x3164:
        case 0xFFA0:
        case 0x2800:  // braille blank
            return true;
        default:
            return false;
    }
}

}  // namespace

QString oneLine(const QString& name) {
    QString shown;
    shown.reserve(name.size());
    const qsizetype length = name.size();
    for (qsizetype i = 0; i < length; ++i) {
        char32_t code = name.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < length && name.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(code)) {
            shown += QChar(QChar::ReplacementCharacter);  // half a pair
            continue;
        }
        if (code < 0x20) {
            shown += QChar(char16_t(0x2400 + code));  // control pictures: ␊ ␍ ␉ ...
            continue;
        }
        if (code == 0x7F) {
            shown += QChar(char16_t(0x2421));  // ␡
            continue;
        }
        switch (QChar::category(code)) {
            case QChar::Other_Control:        // C1 controls
            case QChar::Other_Format:         // direction controls, zero-width characters, tags
            case QChar::Separator_Line:       // U+2028
            case QChar::Separator_Paragraph:  // U+2029
            case QChar::Other_NotAssigned:    // nothing a font can show yet
            case QChar::Other_PrivateUse:
                shown += escaped(code);
                continue;
            default:
                break;
        }
        if (isInvisible(code)) {
            shown += escaped(code);
            continue;
        }
        shown += QString::fromUcs4(&code, 1);
    }
    return shown;
}

}  // namespace vellora::displayname
