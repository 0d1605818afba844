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

#include <cerrno>
#include <cstring>
#include <optional>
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

TAgenda::SlotLivre TAgenda::ProcuraSlotLivre(const std::vector<bool>* vivos)
{
    // A damaged free-slot file may name slots outside the data file, or live
    // ones; those entries are passed over here and dropped with the one that
    // is taken, in a single rewrite.
    const std::int64_t slots = ArqDados.size();
    SlotLivre achado{ArqLivres.size(), -1};
    std::int64_t lidos = 0;
    LeEmBlocos(ArqLivres, [&](const unsigned char* entradas, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int32_t slot = loadInt32LE(entradas + i * 4);
            const bool dentro = slot >= 0 && slot < slots;
            if (dentro && !(vivos && (*vivos)[static_cast<std::size_t>(slot)])) {
                achado = {lidos + i + 1, slot};
                return false;
            }
        }
        lidos += n;
        return true;
    });
    return achado;
}

void TAgenda::RetiraSlotsLivres(std::int64_t quantos)
{
    if (quantos == 0) {
        return;
    }
    const std::int64_t resto = ArqLivres.size() - quantos;
    Reescreve(ArqLivres, Caminho(NomeTemporario), [&](TypedFile& temporario) {
        ArqLivres.seek(quantos);
        CopiaRegistros(ArqLivres, temporario, resto, [this] { MantemTrava(); });
    });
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
    return !LeEmBlocos(
        ArqIndice, [&](const unsigned char* entradas, std::int64_t n) { return !blocoContem(entradas, n, slot); },
        [this] { MantemTrava(); });
}

std::vector<bool> TAgenda::SlotsVivos()
{
    std::vector<bool> vivos(static_cast<std::size_t>(ArqDados.size()), false);
    LeEmBlocos(
        ArqIndice,
        [&](const unsigned char* entradas, std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) {
                const std::int32_t slot = loadInt32LE(entradas + i * 4);
                if (slot >= 0 && static_cast<std::size_t>(slot) < vivos.size()) {
                    vivos[static_cast<std::size_t>(slot)] = true;
                }
            }
            return true;
        },
        [this] { MantemTrava(); });
    return vivos;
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
    // Which slots the index holds, read only once a free slot turned out to
    // be live (a damaged free-slot file).
    std::optional<std::vector<bool>> vivos;
    for (;;) {
        const SlotLivre livre = ProcuraSlotLivre(vivos ? &*vivos : nullptr);
        const bool reusado = livre.slot >= 0;
        // A reused slot must not be live. Every index entry is looked at (a
        // search by the slot's name could miss it in an index out of order):
        // here before anything is written when the entry is appended, else
        // while the index is copied anyway.
        const bool aVerificar = reusado && !vivos;
        if (aVerificar && Posicao == total && IndiceContem(livre.slot)) {
            vivos = SlotsVivos();
            continue;
        }
        RetiraSlotsLivres(livre.retirar);
        const std::int32_t Novo = reusado ? livre.slot : SlotNovo();
        if (Posicao == total) {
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
                vivo = vivo || (aVerificar && blocoContem(entradas, n, Novo));
            };
            ArqIndice.seek(0);
            CopiaRegistros(ArqIndice, novoIndice.scratch(), Posicao, [this] { MantemTrava(); }, verifica);
            novoIndice.scratch().writeInt32(Novo);
            CopiaRegistros(ArqIndice, novoIndice.scratch(), total - Posicao, [this] { MantemTrava(); }, verifica);
            if (vivo) {
                vivos = SlotsVivos();  // the scratch file goes; the slot stays dropped
                continue;
            }
            EscreveRegistro(Novo);
            novoIndice.confirma();
        }
        mostrado_ = {Novo, Registro.Nome()};
        return;
    }
}
