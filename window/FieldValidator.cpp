/*
 * Passes each input through fieldtext::clean and reports through tell_ what was refused or cut. A
 * refusal leaves input and position as they came; otherwise both are rewritten in place, even when
 * nothing was cut. tell_ is called without a check, so it must hold a function.
 */
#include "FieldValidator.h"

#include "FieldText.h"

#include <algorithm>
#include <utility>

namespace {

// Enough for a paste of a few strange characters; a longer list helps no one.
constexpr qsizetype MostListed = 8;

} // namespace

FieldValidator::FieldValidator(QObject* parent, QString label, Tell tell)
    : QValidator(parent)
    , label_(std::move(label))
    , tell_(std::move(tell))
{
}

QValidator::State FieldValidator::validate(QString& input, int& position) const
{
    const fieldtext::Cleaned cleaned = fieldtext::clean(input, position);
    if (!cleaned.refused.isEmpty()) {
        tell_(refusedHint(label_, cleaned.refused));
        return Invalid;
    }
    // A cut is reported but still accepted, unlike a refusal.
    if (cleaned.cut) {
        tell_(cutHint(label_));
    }
    input = cleaned.text;
    position = static_cast<int>(cleaned.cursor);
    return Acceptable;
}

QString FieldValidator::refusedHint(const QString& label, const QStringList& characters)
{
    QStringList listed;
    for (const QString& character : characters.first(std::min(characters.size(), MostListed))) {
        listed << fieldtext::shown(character);
    }
    // Nine refused characters show as the first eight and an ellipsis; eight show without one.
    if (characters.size() > MostListed) {
        listed << QString::fromUtf8("…");
    }
    return QString::fromUtf8("%1: a agenda não guarda %2").arg(label, listed.join(u' '));
}

QString FieldValidator::cutHint(const QString& label)
{
    return QStringLiteral("%1: cortado em %2 caracteres").arg(label).arg(fieldtext::MaxLength);
}
