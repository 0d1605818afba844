#pragma once
// How the window waits for another copy's writer lock: disabled (mouse and
// keyboard), its messages handled between tries, and the user asked, in a
// box that says who holds the lock and since when, whether to release it,
// wait on or give the change up. A holder running on this machine is never
// released: then the box offers only to wait or give up. A window asked to
// close gives the change up at the next try.

#include "WindowOps.h"
#include "WriterLock.h"

#include <string>

class EsperaPelaTrava : public LockWaiter {
public:
    explicit EsperaPelaTrava(WindowOps& janela)
        : janela_(janela)
    {
    }

    void waitingBegins() override { janela_.HabilitaJanela(false); }
    void waitingEnds() override { janela_.HabilitaJanela(true); }
    void letEventsRun() override { janela_.ProcessaMensagens(); }
    LockAnswer askWhetherToRelease(const LockHolderReport& holder) override;
    // A window asked to close gives the change up rather than wait on.
    bool shouldGiveUp() override { return janela_.FechamentoPedido(); }
    void brokenLockLeftBehind(const std::string& nomeDoArquivo) override;

private:
    WindowOps& janela_;
};
