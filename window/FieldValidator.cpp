#include "FieldValidator.h"

#include "FieldText.h"

#include <QLineEdit>
#include <QToolTip>

#include <algorithm>

namespace {

// Enough for a paste of a few strange characters; a longer list helps no one.
constexpr qsizetype MostListed = 8;

} // namespace

FieldValidator::FieldValidator(QLineEdit* field)
    : QValidator(field)
    , field_(field)
{
}

QValidator::State FieldValidator::validate(QString& input, int& position) const
{
    const fieldtext::Cleaned cleaned = fieldtext::clean(input, position);
    if (!cleaned.refused.isEmpty()) {
        showHint(refusedHint(cleaned.refused));
        return Invalid;
    }
    if (cleaned.cut) {
        showHint(cutHint());
    }
    input = cleaned.text;
    position = static_cast<int>(cleaned.cursor);
    return Acceptable;
}

QString FieldValidator::refusedHint(const QStringList& characters)
{
    QStringList listed;
    for (const QString& character : characters.first(std::min(characters.size(), MostListed))) {
        listed << fieldtext::shown(character);
    }
    if (characters.size() > MostListed) {
        listed << QString::fromUtf8("…");
    }
    const QString what = characters.size() == 1 ? QStringLiteral("o caractere") : QStringLiteral("os caracteres");
    return QString::fromUtf8("A agenda não guarda %1 %2.\nO campo ficou como estava.").arg(what, listed.join(u' '));
}

QString FieldValidator::cutHint()
{
    return QString::fromUtf8("A agenda guarda até %1 caracteres por campo: o texto foi cortado.")
        .arg(fieldtext::MaxLength);
}

void FieldValidator::showHint(const QString& text) const
{
    // Below the field, where the eye is; a tooltip, not a box to answer on
    // every key press.
    QToolTip::showText(field_->mapToGlobal(QPoint(0, field_->height())), text, field_);
}
