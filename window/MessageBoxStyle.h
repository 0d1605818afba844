#pragma once
// Message boxes that look and answer like the system's message box of the
// store's flags (Mb in WindowOps.h): icon and buttons from the flags, the
// buttons in Portuguese whatever the desktop's language.

#include <QMessageBox>

// Gives the box the icon and the buttons the flags ask for; the first button
// is the default one.
void styleMessageBox(QMessageBox& box, unsigned flags);

// The store's answer (Mb::Id...) for the button that closed a box styled
// with flags; a box closed without a button answers as its Escape key does.
int messageBoxAnswer(QMessageBox::StandardButton button, unsigned flags);
