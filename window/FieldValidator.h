#pragma once
// Keeps a field's text to what the book can store (see FieldText.h),
// whether typed or pasted, so that what the book stores is what the user
// saw. When it refuses or cuts what the user put in, it says so in a hint
// beside the field, which the next key press takes away.

#include <QValidator>

class QLineEdit;

class FieldValidator : public QValidator {
    Q_OBJECT

public:
    explicit FieldValidator(QLineEdit* field);

    State validate(QString& input, int& position) const override;

    static QString refusedHint(const QStringList& characters);
    static QString cutHint();

private:
    void showHint(const QString& text) const;

    QLineEdit* field_;
};
