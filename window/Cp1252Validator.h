#pragma once
// Keeps out of a field every text with a character that Windows-1252 cannot
// hold, whether typed or pasted, so that what the book stores is what the
// user saw.

#include <QValidator>

class Cp1252Validator : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override;
};
