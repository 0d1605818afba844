/*
 * Lays a label over the free end of the status panel and ties it to one field at a time. tell
 * keeps the field and the whole text, places the label and starts the timer; the timer's end or a
 * key in that field leads to withdraw, which clears them. fitBesideStatus works from the kept
 * text, not from the shortened one on show, so it can run again whenever the status text changes.
 */
#include "FieldHint.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace {

// Between the count and the hint, and after the hint.
constexpr int Gap = 12;
constexpr int Margin = 4;

// Shift or AltGr goes down before the character it helps to type; alone it leaves the hint up.
bool isModifier(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

} // namespace

FieldHint::FieldHint(QLabel* statusPanel, QWidget* parent)
    : QLabel(parent)
    , statusPanel_(statusPanel)
{
    setObjectName(QStringLiteral("fieldHint"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // A tip's colours, so that the eye finds it in the status line.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
    colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
    setPalette(colours);
    setIndent(Margin);
    hide();
    timer_.setSingleShot(true);
    timer_.setInterval(ShownFor);
    connect(&timer_, &QTimer::timeout, this, &FieldHint::withdraw);
}

void FieldHint::watch(QLineEdit* field)
{
    field->installEventFilter(this);
}

void FieldHint::tell(QLineEdit* field, const QString& text)
{
    // Else the earlier field would keep the description of a hint no longer shown.
    if (field_ && field_ != field) {
        field_->setAccessibleDescription(QString());
    }
    field_ = field;
    hint_ = text;
    field->setAccessibleDescription(text);
    fitBesideStatus();
    show();
    raise();
    // Starting a running timer begins its time again, so a new hint gets the whole of ShownFor.
    timer_.start();
}

void FieldHint::withdraw()
{
    timer_.stop();
    if (field_) {
        field_->setAccessibleDescription(QString());
    }
    field_ = nullptr;
    hint_.clear();
    hide();
    setText(QString());
    setAccessibleName(QString());
}

void FieldHint::fitBesideStatus()
{
    if (hint_.isEmpty()) {
        return;
    }
    const QRect panel = statusPanel_->geometry().adjusted(1, 1, -1, -1);
    const int count = statusPanel_->fontMetrics().horizontalAdvance(statusPanel_->text());
    // However long the status text, the hint begins no further right than leaves it 9 pixels, so
    // the width less both margins stays above zero.
    const int left = std::min(panel.left() + count + Gap, panel.right() - 2 * Margin);
    setGeometry(left, panel.top(), panel.right() + 1 - left, panel.height());
    setText(fontMetrics().elidedText(hint_, Qt::ElideRight, width() - 2 * Margin));
    // Read whole, also when the line shows it shortened.
    setAccessibleName(hint_);
}

bool FieldHint::eventFilter(QObject* watched, QEvent* event)
{
    // Before the field handles the key, which may tell again.
    if (event->type() == QEvent::KeyPress && watched == field_ && !isModifier(static_cast<QKeyEvent*>(event)->key())) {
        withdraw();
    }
    // The key still reaches the field after the hint is gone.
    return QLabel::eventFilter(watched, event);
}
