#include "MainIcon.h"

#include <mutex>

// The resources of a static library are registered by hand: nothing else
// refers to their object file, so the linker would leave it out. (Outside
// any namespace, as Q_INIT_RESOURCE requires.)
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

QIcon mainIcon()
{
    static std::once_flag registered;
    std::call_once(registered, registerResources);
    return QIcon(QStringLiteral(":/icons/zorva.xpm"));
}
