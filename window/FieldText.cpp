/*
 * clean turns raw text into what a field may hold, in a fixed order: line breaks and controls,
 * composition, the check against Windows-1252, the cut. The check has to follow composition, since
 * e with U+0301 has a byte only once it is é. A refusal returns early with an empty text, so
 * callers look at refused before they use text.
 */
#include "FieldText.h"

#include "Cp1252.h"

namespace fieldtext {

namespace {

bool isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// True for tab and LF too, so oneLine asks about blanks first.
bool isDroppedControl(char32_t c)
{
    return c < 0x20 || c == 0x7F;
}

// Tabs and line breaks as blanks (CR LF as one), other controls dropped.
QString oneLine(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            continue; // the LF that follows makes the blank
        }
        if (c == u'\t' || isLineBreak(c.unicode())) {
            line += u' ';
        } else if (!isDroppedControl(c.unicode())) {
            line += c;
        }
    }
    return line;
}

QString usable(const QString& text)
{
    return oneLine(text).normalized(QString::NormalizationForm_C);
}

// Each character of text that Windows-1252 has no byte for, once.
QStringList unholdable(const QString& text)
{
    QStringList found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length
            = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QString character = text.mid(i, length);
        // The loop's own step adds the last one, so a surrogate pair is passed over as one
        // character.
        i += length - 1;
        if (!cp1252::canHold(character) && !found.contains(character)) {
            found << character;
        }
    }
    return found;
}

} // namespace

Cleaned clean(const QString& text, qsizetype cursor)
{
    cursor = std::clamp<qsizetype>(cursor, 0, text.size());
    // Apart, so that the cursor stays between the same characters.
    QString before = usable(text.left(cursor));
    const QString after = usable(text.mid(cursor));

    Cleaned result;
    result.refused = unholdable(before + after);
    if (!result.refused.isEmpty()) {
        return result;
    }
    // Past the refusal each character has a byte and so is a single QChar: sizes count characters.
    const qsizetype excess = before.size() + after.size() - MaxLength;
    if (excess > 0) {
        result.cut = true;
        // With 250 characters before the cursor and 10 after, the excess is 5 and before shrinks
        // to 245. When before is shorter than the excess it empties, and left() below cuts the
        // rest from the end.
        before.chop(std::min(excess, before.size()));
    }
    result.text = (before + after).left(MaxLength);
    result.cursor = std::min(before.size(), result.text.size());
    return result;
}

QString shown(const QString& character)
{
    const char32_t code = character.toUcs4().value(0);
    const QChar::Category category = QChar::category(code);
    const bool invisible = !QChar::isPrint(code) || category == QChar::Separator_Space
        || category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing
        || category == QChar::Mark_SpacingCombining;
    if (invisible) {
        // Four digits at least, filled with zeros: 0x301 gives U+0301.
        return QStringLiteral("U+%1").arg(static_cast<uint>(code), 4, 16, QChar(u'0')).toUpper();
    }
    return character;
}

} // namespace fieldtext
