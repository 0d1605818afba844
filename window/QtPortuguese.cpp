#include "QtPortuguese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtPortuguese(QCoreApplication& application, QString* whyNot)
{
    // One file by its name, found at the first look (".qm" is tried first);
    // a search by locale would try several names.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString file = QStringLiteral("qtbase_pt_BR");
    auto* translator = new QTranslator(&application);
    if (!translator->load(file, folder)) {
        delete translator;
        if (whyNot) {
            *whyNot = QStringLiteral("Qt's Portuguese texts (%1.qm) are not in %2 (Debian: qt6-translations-l10n); "
                                     "Qt's own menus show in English")
                          .arg(file, folder);
        }
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
