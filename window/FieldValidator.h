#pragma once
// Keeps a field's text to what the book can store (see FieldText.h),
// whether typed or pasted, so that what the book stores is what the user
// saw. When it refuses or cuts what the user put in, it says so through
// tell, whichever way the text came (keys, a paste, the middle button, a
// drop, an input method).

#include <QValidator>

#include <functional>

class FieldValidator : public QValidator {
    Q_OBJECT

public:
    using Tell = std::function<void(const QString& hint)>;

    // label: the field's name as the user reads it, which the hints begin with.
    FieldValidator(QObject* parent, QString label, Tell tell);

    State validate(QString& input, int& position) const override;

    static QString refusedHint(const QString& label, const QStringList& characters);
    static QString cutHint(const QString& label);

private:
    QString label_;
    Tell tell_;
};
