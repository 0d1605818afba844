/*
 * Turns one flags word into a message box's icon and Portuguese buttons, then maps the button that
 * closed it back to an Mb::Id answer. Both directions read the button set from the same low bits,
 * so messageBoxAnswer needs the flags that styled the box.
 */
#include "MessageBoxStyle.h"

#include "WindowOps.h"

#include <QPushButton>

#include <vector>

namespace {

// The masks do not overlap: 0x0024 splits into icon 0x0020 and buttons 0x0004. Higher bits are
// ignored.
constexpr unsigned IconMask = 0x00F0;
constexpr unsigned ButtonsMask = 0x000F;

QMessageBox::Icon iconFor(unsigned flags)
{
    switch (flags & IconMask) {
    case Mb::IconHand:
        return QMessageBox::Critical;
    case Mb::IconQuestion:
        return QMessageBox::Question;
    case Mb::IconExclamation:
        return QMessageBox::Warning;
    default:
        return QMessageBox::NoIcon;
    }
}

std::vector<QMessageBox::StandardButton> buttonsFor(unsigned flags)
{
    switch (flags & ButtonsMask) {
    case Mb::YesNoCancel:
        return { QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel };
    case Mb::YesNo:
        return { QMessageBox::Yes, QMessageBox::No };
    default:
        return { QMessageBox::Ok };
    }
}

QString portugueseText(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Yes:
        return QStringLiteral("Sim");
    case QMessageBox::No:
        return QString::fromUtf8("Não");
    case QMessageBox::Cancel:
        return QStringLiteral("Cancelar");
    default:
        return QStringLiteral("OK");
    }
}

} // namespace

void styleMessageBox(QMessageBox& box, unsigned flags)
{
    box.setIcon(iconFor(flags));
    // Never empty, as unknown button bits still yield Ok, so front() below is valid.
    const auto buttons = buttonsFor(flags);
    for (QMessageBox::StandardButton button : buttons) {
        // Only the label changes; the button keeps its StandardButton value, which
        // messageBoxAnswer switches on.
        box.addButton(button)->setText(portugueseText(button));
    }
    box.setDefaultButton(buttons.front());
}

int messageBoxAnswer(QMessageBox::StandardButton button, unsigned flags)
{
    switch (button) {
    case QMessageBox::Ok:
        return Mb::IdOk;
    case QMessageBox::Yes:
        return Mb::IdYes;
    case QMessageBox::No:
        return Mb::IdNo;
    case QMessageBox::Cancel:
        return Mb::IdCancel;
    default:
        // For any other value, such as NoButton, the flags decide: a YesNo box gives IdNo.
        switch (flags & ButtonsMask) {
        case Mb::YesNoCancel:
            return Mb::IdCancel;
        case Mb::YesNo:
            return Mb::IdNo;
        default:
            return Mb::IdOk;
        }
    }
}
