#include "kit/SearchText.h"

namespace vellora::searchtext {

namespace {

// Letters whose mark is part of the letter itself: decomposing them leaves
// them as they are, yet a person types them as the plain letter.
QChar plainLetterOf(QChar letter) {
    switch (letter.unicode()) {
        case 0x00D8:  // Ø
        case 0x00F8:  // ø
            return QLatin1Char('o');
        case 0x0110:  // Đ
        case 0x0111:  // đ
            return QLatin1Char('d');
        case 0x0141:  // Ł
        case 0x0142:  // ł
            return QLatin1Char('l');
        case 0x0126:  // Ħ
        case 0x0127:  // ħ
            return QLatin1Char('h');
        case 0x0166:  // Ŧ
        case 0x0167:  // ŧ
            return QLatin1Char('t');
        default:
            return letter;
    }
}

}  // namespace

QString folded(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString result;
    result.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        result.append(plainLetterOf(c));
    }
    return result.toCaseFolded();
}

bool contains(const QString& value, const QString& typed) {
    if (typed.isEmpty()) return true;
    return folded(value).contains(folded(typed));
}

}  // namespace vellora::searchtext
