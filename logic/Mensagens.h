#pragma once
// The texts and titles of the window's message boxes, in one place: the
// constants, so that tests and tools tell the outcome of a command by them
// rather than by copies of the texts, and the texts worded from what the
// book returns (its errors, the lock's holder, a missing file).

#include "EInOutError.h"
#include "WriterLock.h"

#include <string>

namespace Mensagem {

inline constexpr const char* NomeVazio = "Você deve digitar um nome";
inline constexpr const char* TituloNomeVazio = "Aviso!";
inline constexpr const char* NomeDuplicado = "Este nome já está cadastrado";
inline constexpr const char* NomeNaoEncontrado = "Nome não encontrado";
inline constexpr const char* TituloAviso = "Aviso";
inline constexpr const char* PerguntaExclusao = "Deseja mesmo excluir este registro?";
inline constexpr const char* TituloExclusao = "Exclusão";
// Delete found the entry shown gone: another copy deleted it meanwhile.
inline constexpr const char* RegistroJaExcluido
    = "Este registro não está mais na agenda: outra cópia do programa o excluiu. Nada foi excluído.";
// Delete with no entry in the fields (the start-up could not read one).
inline constexpr const char* NenhumRegistroMostrado
    = "Nenhum registro está sendo mostrado, porque a agenda não pôde ser lida. Nada foi excluído.";
// Start-up found the book's data file but not its index or free-slot file.
inline constexpr const char* ArquivoFaltando
    = "O arquivo %s da agenda não foi encontrado. A próxima inclusão ou exclusão o refará a partir dos "
      "outros arquivos da agenda, depois de guardar uma cópia deles numa pasta ao lado.";
// A change on a share mounted by a client that breaks the lock and the
// replacement of files; %s is the client.
inline constexpr const char* CompartilhamentoInseguro
    = "A agenda está num compartilhamento montado com %s, que não garante que só uma cópia do programa "
      "altere a agenda de cada vez. Aqui a agenda pode ser consultada, mas não alterada.\n\n"
      "Para alterá-la, monte o compartilhamento com o cliente do sistema (mount -t cifs ou mount -t nfs).";
// The question about another copy's lock (EsperaPelaTrava).
inline constexpr const char* TituloAgendaEmUso = "Agenda em uso";
// The error box's text for an allocation failure, in the same language as
// the file errors.
inline constexpr const char* SemMemoria = "Out of memory";

// The error box's text for a failure of the book: the file error's own
// text, or, for a file of the book's directory that stops the change, one
// that names the file, whose it is and what to do.
std::string DoErro(const EInOutError& erro);

// The box's text for a broken lock that was a directory with files in it,
// left in the book's directory under the name given.
std::string TravaDeixada(const std::string& nomeDoArquivo);

// The "Agenda em uso" question for another copy's lock: who holds it and
// since when, and the answers the box offers (a holder running on this
// machine is never released).
std::string AgendaEmUso(const LockHolderReport& holder);

// ArquivoFaltando for the one file of the book that is missing.
std::string FaltaArquivo(const std::string& nomeDoArquivo);

} // namespace Mensagem
