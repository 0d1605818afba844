/*
 * Puts the questions and notices of the wait for the writer lock in message boxes and turns the
 * button pressed into a LockAnswer.
 */
#include "EsperaPelaTrava.h"

#include "Mensagens.h"

LockAnswer EsperaPelaTrava::askWhetherToRelease(const LockHolderReport& holder)
{
    const unsigned pergunta = Mb::TaskModal | Mb::IconQuestion;
    // Yes means wait in this box but release in the one below, so the buttons must stay in step
    // with the two texts of AgendaEmUso.
    if (holder.runningHere) {
        const int resposta
            = janela_.CaixaMensagem(Mensagem::AgendaEmUso(holder), Mensagem::TituloAgendaEmUso, pergunta | Mb::YesNo);
        return resposta == Mb::IdYes ? LockAnswer::Wait : LockAnswer::GiveUp;
    }
    const int resposta
        = janela_.CaixaMensagem(Mensagem::AgendaEmUso(holder), Mensagem::TituloAgendaEmUso, pergunta | Mb::YesNoCancel);
    if (resposta == Mb::IdYes) {
        return LockAnswer::Release;
    }
    // Any answer other than Yes or No gives the change up.
    return resposta == Mb::IdNo ? LockAnswer::Wait : LockAnswer::GiveUp;
}

void EsperaPelaTrava::brokenLockLeftBehind(const std::string& nomeDoArquivo)
{
    janela_.CaixaMensagem(Mensagem::TravaDeixada(nomeDoArquivo), Mensagem::TituloAviso, Mb::Aviso);
}
