#pragma once
// Qt's own texts (the fields' context menu, the standard buttons, any
// standard dialog) in Brazilian Portuguese, as every other text the window
// shows, whatever the user's locale.

#include <QString>

class QCoreApplication;

// Installs Qt's translation from Qt's own translations folder, a local one
// (never a folder beside the executable, which may live on a network share).
// False, with the reason in whyNot, when it is not there: Qt's texts then
// stay in English.
bool installQtPortuguese(QCoreApplication& application, QString* whyNot = nullptr);
