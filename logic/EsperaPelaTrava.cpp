#include "EsperaPelaTrava.h"

#include "Mensagens.h"
#include "TextoDoErro.h"

#include <ctime>

namespace {

std::string Data(std::int64_t segundos)
{
    const auto t = static_cast<std::time_t>(segundos);
    std::tm local {};
    char texto[32];
    // A lock file's time comes from another machine, or from a damaged file.
    if (segundos < 0 || localtime_r(&t, &local) == nullptr || local.tm_year + 1900 > 9999
        || std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M:%S", &local) == 0) {
        return "um momento desconhecido";
    }
    return texto;
}

} // namespace

std::string DescreveDono(const LockHolderReport& holder)
{
    std::string quem = "outra cópia do programa";
    if (holder.runningHere) {
        quem += ", em execução neste computador (processo " + std::to_string(holder.pid) + ")";
    } else if (holder.known) {
        quem += ", no computador " + holder.host + " (processo " + std::to_string(holder.pid) + ")";
    }
    const std::string inicio = "A agenda está sendo alterada por " + quem + " desde " + Data(holder.since) + ".\n\n";
    if (holder.runningHere) {
        return inicio
            + "Essa cópia ainda está em execução, por isso a agenda não pode ser liberada.\n\n"
              "Sim: continuar esperando\nNão: desistir desta alteração";
    }
    return inicio
        + "Se essa cópia não está mais em uso (o computador foi desligado ou o programa "
          "parou no meio de uma alteração), a agenda pode ser liberada.\n\n"
          "Sim: liberar a agenda e continuar\nNão: continuar esperando\nCancelar: desistir desta alteração";
}

LockAnswer EsperaPelaTrava::askWhetherToRelease(const LockHolderReport& holder)
{
    const unsigned pergunta = Mb::TaskModal | Mb::IconQuestion;
    if (holder.runningHere) {
        const int resposta
            = janela_.CaixaMensagem(DescreveDono(holder), Mensagem::TituloAgendaEmUso, pergunta | Mb::YesNo);
        return resposta == Mb::IdYes ? LockAnswer::Wait : LockAnswer::GiveUp;
    }
    const int resposta
        = janela_.CaixaMensagem(DescreveDono(holder), Mensagem::TituloAgendaEmUso, pergunta | Mb::YesNoCancel);
    if (resposta == Mb::IdYes) {
        return LockAnswer::Release;
    }
    return resposta == Mb::IdNo ? LockAnswer::Wait : LockAnswer::GiveUp;
}

void EsperaPelaTrava::brokenLockLeftBehind(const std::string& nomeDoArquivo)
{
    janela_.CaixaMensagem(TextoTravaDeixada(nomeDoArquivo), Mensagem::TituloAviso, Mb::Aviso);
}
