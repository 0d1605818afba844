// Recovery after a change that was cut short (its copy died holding the
// lock, or right after breaking a stale one) or that failed and could not
// give its slot back (the disk was full): the slots that are neither live nor
// free go back to the free-slot file. Runs under the writer lock, with the
// files open, each time a change opens them.

#include "Agenda.h"
#include "EInOutError.h"
#include "Rewrite.h"

#include <vector>

namespace {

// Marks the slots a file of record numbers names; false when the file names
// a slot outside the data file or one already marked (a damaged book, which
// recovery leaves alone rather than guess).
bool marcaSlots(TypedFile& arquivo, std::vector<bool>& usados)
{
    return LeEmBlocos(arquivo, [&](const unsigned char* entradas, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int32_t slot = loadInt32LE(entradas + i * 4);
            if (slot < 0 || static_cast<std::size_t>(slot) >= usados.size() || usados[static_cast<std::size_t>(slot)]) {
                return false;
            }
            usados[static_cast<std::size_t>(slot)] = true;
        }
        return true;
    });
}

}  // namespace

void TAgenda::DevolveSlotsPerdidos()
{
    const std::int64_t slots = ArqDados.size();
    if (slots == ArqIndice.size() + ArqLivres.size()) {
        return;  // every slot is live or free, as far as sizes tell
    }
    std::vector<bool> usados(static_cast<std::size_t>(slots), false);
    if (!marcaSlots(ArqIndice, usados) || !marcaSlots(ArqLivres, usados)) {
        return;
    }
    std::vector<unsigned char> perdidos;
    for (std::int64_t slot = 0; slot < slots; ++slot) {
        if (!usados[static_cast<std::size_t>(slot)]) {
            perdidos.resize(perdidos.size() + 4);
            storeInt32LE(static_cast<std::int32_t>(slot), &perdidos[perdidos.size() - 4]);
        }
    }
    if (!perdidos.empty()) {
        ArqLivres.seek(ArqLivres.size());
        ArqLivres.write(perdidos.data(), static_cast<std::int64_t>(perdidos.size() / 4));
        ArqLivres.sync();
    }
}
