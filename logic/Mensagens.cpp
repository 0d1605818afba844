/*
 * Builds the Portuguese texts that the window shows for errors, for a lock held by another copy
 * and for a missing book file. DoErro picks its text by the exception's dynamic type and then by
 * its reason, adding user and group names looked up on this machine. AgendaEmUso explains the
 * buttons that EsperaPelaTrava offers, so the two must change together.
 */
#include "Mensagens.h"

#include "BookFileError.h"
#include "LockHolderText.h"
#include "UnsafeShareClient.h"

#include <grp.h>
#include <pwd.h>
#include <vector>

namespace {

// "maria, uid 1001", or "uid 1001" for a user this machine does not know
// (one of another machine of the share).
std::string DescreveUsuario(uid_t uid)
{
    // getpwuid_r keeps the strings of the entry in this buffer, so pw_name is valid only while the
    // buffer lives; the result copies it into a std::string.
    std::vector<char> buffer(16384);
    struct passwd entrada { };
    struct passwd* achado = nullptr;
    const std::string numero = "uid " + std::to_string(uid);
    // An unknown uid can return 0 with a null result, so both are checked. On a failure, such as
    // an entry too big for the buffer, the bare number is shown.
    if (getpwuid_r(uid, &entrada, buffer.data(), buffer.size(), &achado) == 0 && achado != nullptr) {
        return std::string(achado->pw_name) + ", " + numero;
    }
    return numero;
}

std::string DescreveGrupo(gid_t gid)
{
    std::vector<char> buffer(16384);
    struct group entrada { };
    struct group* achado = nullptr;
    const std::string numero = "gid " + std::to_string(gid);
    // As with users, gr_name points into the buffer, and a group that is not found or cannot be
    // read is shown by its number alone.
    if (getgrgid_r(gid, &entrada, buffer.data(), buffer.size(), &achado) == 0 && achado != nullptr) {
        return std::string(achado->gr_name) + " (" + numero + ")";
    }
    return numero;
}

} // namespace

namespace Mensagem {

// The exception must arrive by reference, as Executa passes it: a copy made as EInOutError would
// lose the derived type that both casts look for.
std::string DoErro(const EInOutError& erro)
{
    if (const auto* inseguro = dynamic_cast<const EUnsafeShareClient*>(&erro)) {
        std::string texto = CompartilhamentoInseguro;
        // The text must contain "%s": without it find gives npos and replace throws
        // std::out_of_range. Only the first "%s" is filled in.
        return texto.replace(texto.find("%s"), 2, inseguro->client());
    }
    const auto* arquivo = dynamic_cast<const EBookFileError*>(&erro);
    if (arquivo == nullptr) {
        return erro.what();
    }
    // What this name stands for depends on the reason: the messages present it as a file for most,
    // but as the book's folder for DirectoryReplaced and as the lock for LockTakenOver.
    const std::string& nome = arquivo->fileName();
    switch (arquivo->reason()) {
    case EBookFileError::Reason::OwnedByAnother:
        return nome + " pertence a outro usuário (" + DescreveUsuario(arquivo->owner())
            + ") e não pode ser removido. Nada foi alterado: peça a esse usuário ou ao administrador que o "
              "apague da pasta da agenda";
    case EBookFileError::Reason::DirectoryNotEmpty:
        return nome
            + " é uma pasta com arquivos dentro e não pode ser removido. Nada foi alterado: peça ao "
              "administrador que a retire da pasta da agenda";
    case EBookFileError::Reason::GroupNotKept:
        return nome + " pertence ao grupo " + DescreveGrupo(arquivo->group())
            + ", do qual este usuário não faz parte, e os outros usuários do grupo não poderiam mais abrir a "
              "agenda. Nada foi alterado";
    case EBookFileError::Reason::DataFileTooLong:
        return nome + " está danificado: tem mais registros do que a agenda pode numerar. Nada foi alterado";
    case EBookFileError::Reason::LockTakenOver:
        return "Esta cópia ficou parada tanto tempo no meio da alteração que outra cópia tomou a trava da agenda ("
            + nome + ") por abandonada e pode ter mudado a agenda. A alteração não foi feita: tente de novo";
    case EBookFileError::Reason::DirectoryReplaced:
        return "A pasta da agenda (" + nome
            + ") foi trocada por outra enquanto esta cópia estava aberta. Nada foi alterado: tente de novo, e a "
              "alteração irá para a pasta que está lá agora";
    case EBookFileError::Reason::HeldOpenElsewhere:
        return nome
            + ", deixado por uma alteração interrompida, ainda está aberto em outro computador (um computador "
              "desligado no meio de uma alteração o mantém aberto até que o servidor encerre a conexão dele) e não "
              "pode ser removido. Nada foi alterado: tente de novo mais tarde, ou peça ao administrador do servidor "
              "que encerre a conexão daquele computador";
    case EBookFileError::Reason::SizesDisagree:
        return "Os tamanhos dos arquivos da agenda (" + nome
            + " e os outros dois) não combinam entre si: o compartilhamento pode estar mostrando tamanhos antigos, "
              "ou a agenda está danificada. Nada foi alterado: tente de novo; se o erro continuar, peça ao "
              "administrador que rode zorva-book repair";
    }
    // A reason without a case above ends up here and shows the exception's own text, so a new one
    // needs its case to get a Portuguese explanation.
    return erro.what();
}

std::string TravaDeixada(const std::string& nomeDoArquivo)
{
    // The name given is the one the folder has after the renaming, since that is what the
    // administrator has to look for.
    return "A trava da agenda deixada por outra cópia era uma pasta com arquivos dentro. Ela foi renomeada para "
        + nomeDoArquivo + " e a alteração continua; o administrador pode apagá-la da pasta da agenda.";
}

std::string AgendaEmUso(const LockHolderReport& holder)
{
    const std::string inicio = "A agenda está sendo alterada por " + lockHolderText(holder) + ".\n\n";
    // The same test chooses the buttons in askWhetherToRelease: Yes and No for a holder running
    // here, with Cancel added otherwise. "Sim" changes its meaning between the two texts, from
    // waiting on to releasing the lock.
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

std::string FaltaArquivo(const std::string& nomeDoArquivo)
{
    // Works on a copy, so the template stays whole for the next call; it too must contain "%s".
    std::string texto = ArquivoFaltando;
    return texto.replace(texto.find("%s"), 2, nomeDoArquivo);
}

} // namespace Mensagem
