// InsereRegistro: a new record at an index position.
//
// The steps run so that a change cut short at any point leaves at worst a
// slot that is neither live nor free (512 bytes lost, no entry lost):
//   1. the slot leaves the free-slot file (rewritten through TEMP.TMP);
//   2. the new index is written to TEMP.TMP (unless the entry is appended);
//   3. the record is written to its slot and flushed;
//   4. only then does the index refer to it: TEMP.TMP is renamed over it,
//      or the entry is appended and flushed.

#include "Agenda.h"
#include "EInOutError.h"
#include "Rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Whether a block of index entries holds slot. The slot's bytes are
// compared whole: decoding every entry cost more than reading the index.
bool blocoContem(const unsigned char* entradas, std::int64_t count, std::int32_t slot)
{
    unsigned char procurado[4];
    storeInt32LE(slot, procurado);
    for (std::int64_t i = 0; i < count; ++i) {
        if (std::memcmp(entradas + i * 4, procurado, 4) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::int32_t TAgenda::TomaSlotLivre()
{
    if (ArqLivres.size() == 0) {
        return -1;
    }
    ArqLivres.seek(0);
    const std::int32_t primeiro = ArqLivres.readInt32();
    const std::int64_t resto = ArqLivres.size() - 1;
    Reescreve(ArqLivres, Caminho(NomeTemporario), [&](TypedFile& temporario) {
        ArqLivres.seek(1);
        CopiaRegistros(ArqLivres, temporario, resto, [this] { MantemTrava(); });
    });
    // An entry of a damaged free-slot file that points outside the data file
    // is dropped rather than reused.
    return primeiro >= 0 && primeiro < ArqDados.size() ? primeiro : -2;
}

std::int32_t TAgenda::SlotNovo()
{
    // After the last record: the data file's size, not the entry count. A
    // slot lost by an earlier failure would make the count name a live
    // record.
    const std::int64_t registros = ArqDados.size();
    if (registros >= INT32_MAX) {
        throw EInOutError::fromErrno(EFBIG);
    }
    return static_cast<std::int32_t>(registros);
}

bool TAgenda::IndiceContem(std::int32_t slot)
{
    const std::int64_t total = ArqIndice.size();
    std::vector<unsigned char> bloco(static_cast<std::size_t>(std::min<std::int64_t>(total, 64 * 1024)) * 4);
    ArqIndice.seek(0);
    for (std::int64_t feitos = 0; feitos < total;) {
        const std::int64_t n = std::min<std::int64_t>(total - feitos, 64 * 1024);
        ArqIndice.read(bloco.data(), n);
        if (blocoContem(bloco.data(), n, slot)) {
            return true;
        }
        feitos += n;
        MantemTrava();
    }
    return false;
}

void TAgenda::EscreveRegistro(std::int32_t Novo)
{
    Registro.setNome(janela_.Texto(Campo::Nome));
    Registro.setFone(janela_.Texto(Campo::Fone));
    ArqDados.seek(Novo);
    ArqDados.write(&Registro);
    ArqDados.sync();
}

void TAgenda::InsereRegistro(std::int32_t Posicao)
{
    const std::int32_t total = ContaRegistros();
    for (;;) {
        std::int32_t Novo = TomaSlotLivre();
        if (Novo == -2) {
            continue;  // a damaged entry, dropped: try the next free slot
        }
        // A reused slot must not be live: a damaged free-slot file may name
        // a slot that the index holds. Every index entry is looked at (a
        // search by the slot's name could miss it in an index out of order),
        // while the index is read anyway for its copy.
        const bool reusado = Novo >= 0;
        if (!reusado) {
            Novo = SlotNovo();
        }
        if (Posicao == total) {
            if (reusado && IndiceContem(Novo)) {
                continue;
            }
            EscreveRegistro(Novo);
            ArqIndice.seek(total);
            ArqIndice.writeInt32(Novo);
            ArqIndice.sync();
        } else {
            // The new index is written whole to the scratch file first; it
            // replaces the index only once the record is on the disk.
            Reescrita novoIndice(ArqIndice, Caminho(NomeTemporario));
            bool vivo = false;
            auto verifica = [&](const unsigned char* entradas, std::int64_t n) {
                vivo = vivo || (reusado && blocoContem(entradas, n, Novo));
            };
            ArqIndice.seek(0);
            CopiaRegistros(ArqIndice, novoIndice.scratch(), Posicao, [this] { MantemTrava(); }, verifica);
            novoIndice.scratch().writeInt32(Novo);
            CopiaRegistros(ArqIndice, novoIndice.scratch(), total - Posicao, [this] { MantemTrava(); }, verifica);
            if (vivo) {
                continue;  // the scratch file goes; the slot stays dropped
            }
            EscreveRegistro(Novo);
            novoIndice.confirma();
        }
        mostrado_ = {Novo, Registro.Nome()};
        return;
    }
}
