#pragma once
// The hint that tells the user what a field refused or cut. It is a line in
// the status area, right of the count, where no control is: it never covers
// a control, and the mouse passes through it. It stays until the next key
// in the field it is about, or for ShownFor, and a screen reader reads it
// both as a label of the window and as that field's description.

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QLineEdit;

class FieldHint : public QLabel {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds ShownFor { 6 };

    // Shows within the right part of statusPanel, a sibling in parent.
    FieldHint(QLabel* statusPanel, QWidget* parent);

    // Takes the hint away at the next key pressed in field.
    void watch(QLineEdit* field);
    // Shows text about field, in place of any hint shown.
    void tell(QLineEdit* field, const QString& text);
    void withdraw();
    // Keeps clear of the status text, after it changed.
    void fitBesideStatus();

    // The whole hint, also when the line shows it shortened.
    const QString& hint() const { return hint_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* statusPanel_;
    QPointer<QLineEdit> field_;
    QString hint_;
    QTimer timer_;
};
