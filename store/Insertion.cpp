// InsereRegistro: a new record at an index position.
//
// The steps run so that a change cut short at any point leaves at worst a
// slot that is neither live nor free (512 bytes lost, no entry lost):
//   1. the slot leaves the free-slot file (rewritten through TEMP.TMP);
//   2. the record is written to it and flushed;
//   3. only then does the index refer to it (appended and flushed, or
//      rewritten through TEMP.TMP).

#include "Agenda.h"
#include "EInOutError.h"
#include "Rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

std::int32_t TAgenda::TomaSlotLivre()
{
    std::int32_t Novo = -1;
    while (Novo < 0 && ArqLivres.size() > 0) {
        ArqLivres.seek(0);
        std::int32_t primeiro = ArqLivres.readInt32();
        const std::int64_t resto = ArqLivres.size() - 1;
        Reescreve(ArqLivres, Caminho(NomeTemporario), [&](TypedFile& temporario) {
            ArqLivres.seek(1);
            CopiaRegistros(ArqLivres, temporario, resto, [this] { MantemTrava(); });
        });
        // An entry of a damaged free-slot file that points outside the data
        // file or at a live record is dropped rather than reused: reusing it
        // would overwrite an entry.
        if (SlotLivreValido(primeiro)) {
            Novo = primeiro;
        }
    }
    return Novo;
}

bool TAgenda::SlotLivreValido(std::int32_t slot)
{
    if (slot < 0 || slot >= ArqDados.size()) {
        return false;
    }
    // Every index entry is looked at, not only those a search for the
    // slot's name would read: in an index out of name order that search can
    // miss the entry that holds the slot live.
    constexpr std::int64_t EntriesPerRead = 64 * 1024;
    const std::int64_t total = ArqIndice.size();
    std::vector<unsigned char> bloco(static_cast<std::size_t>(std::min(total, EntriesPerRead)) * 4);
    // The slot's bytes as an entry holds them, compared whole: decoding
    // every entry cost more than reading the index.
    unsigned char procurado[4];
    storeInt32LE(slot, procurado);
    ArqIndice.seek(0);
    for (std::int64_t feitos = 0; feitos < total;) {
        const std::int64_t n = std::min(total - feitos, EntriesPerRead);
        ArqIndice.read(bloco.data(), n);
        for (std::int64_t i = 0; i < n; ++i) {
            if (std::memcmp(&bloco[static_cast<std::size_t>(i) * 4], procurado, 4) == 0) {
                return false;
            }
        }
        feitos += n;
        MantemTrava();
    }
    return true;
}

void TAgenda::InsereRegistro(std::int32_t Posicao)
{
    const std::int32_t numRegistroAntes = NumRegistro;
    std::int32_t Novo = TomaSlotLivre();
    if (Novo < 0) {
        // A new slot goes after the last record. The data file's size, not
        // the entry count: a slot lost by an earlier failure would make the
        // count point at a live record.
        const std::int64_t registros = ArqDados.size();
        if (registros >= INT32_MAX) {
            throw EInOutError::fromErrno(EFBIG);
        }
        Novo = static_cast<std::int32_t>(registros);
    }
    NumRegistro = numRegistroAntes;

    Registro.setNome(janela_.Texto(Campo::Nome));
    Registro.setFone(janela_.Texto(Campo::Fone));
    ArqDados.seek(Novo);
    ArqDados.write(&Registro);
    ArqDados.sync();

    const std::int32_t total = ContaRegistros();
    if (Posicao == total) {
        ArqIndice.seek(total);
        ArqIndice.writeInt32(Novo);
        ArqIndice.sync();
    } else {
        Reescreve(ArqIndice, Caminho(NomeTemporario), [&](TypedFile& temporario) {
            ArqIndice.seek(0);
            CopiaRegistros(ArqIndice, temporario, Posicao, [this] { MantemTrava(); });
            temporario.writeInt32(Novo);
            CopiaRegistros(ArqIndice, temporario, total - Posicao, [this] { MantemTrava(); });
        });
    }
    mostrado_ = {Novo, Registro.Nome()};
}
