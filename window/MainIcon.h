#pragma once
// MAINICON, the program's icon: a telephone, 32 x 32 in 16 colours, compiled
// into the window's library.

#include <QIcon>

QIcon mainIcon();
