// Delete: the entry shown leaves the index; its slot joins the free slots.
//
// The index is rewritten (through TEMP.TMP) before the slot is appended to
// the free-slot file, so that a deletion cut short leaves at worst a slot
// that is neither live nor free, never one that is both. The record's bytes
// stay in the slot until an insertion reuses it.

#include "Agenda.h"
#include "Rewrite.h"

void TAgenda::buttonExcluiClick()
{
    if (janela_.CaixaMensagem("Deseja mesmo excluir este registro?", "Exclusão", Mb::Pergunta) != Mb::IdYes) {
        return;
    }
    std::optional<Aviso> aviso;
    Executa([&] { aviso = Altera([this] { return Exclui(); }); });
    Avisa(aviso);
}

std::optional<std::int32_t> TAgenda::PosicaoDoMostrado()
{
    if (mostrado_.slot < 0) {
        return std::nullopt;
    }
    if (PosAtual >= 0 && PosAtual < ContaRegistros()) {
        LeRegistro(PosAtual);
        if (NumRegistro == mostrado_.slot && Registro.Nome() == mostrado_.nome) {
            return PosAtual;
        }
    }
    // Another copy inserted or deleted entries since this one was shown.
    return ProcuraNome(mostrado_.nome);
}

std::optional<TAgenda::Aviso> TAgenda::Exclui()
{
    auto abertos = AbreArquivos();
    std::optional<Aviso> aviso;
    if (auto posicao = PosicaoDoMostrado()) {
        PosAtual = *posicao;
        ArqIndice.seek(PosAtual);
        NumRegistro = ArqIndice.readInt32();
        const std::int32_t total = ContaRegistros();
        Reescreve(ArqIndice, Caminho(NomeTemporario), [&](TypedFile& temporario) {
            ArqIndice.seek(0);
            CopiaRegistros(ArqIndice, temporario, PosAtual, [this] { MantemTrava(); });
            ArqIndice.seek(PosAtual + 1);
            CopiaRegistros(ArqIndice, temporario, total - PosAtual - 1, [this] { MantemTrava(); });
        });
        ArqLivres.seek(ArqLivres.size());
        ArqLivres.writeInt32(NumRegistro);
        ArqLivres.sync();
    } else {
        aviso = Aviso{"Este registro não está mais na agenda: outra cópia do programa o excluiu. Nada foi excluído.",
                      "Aviso"};
    }
    PosAtual = 0;
    AtualizaStatus();
    if (ContaRegistros() > 0) {
        LeRegistro(0);
        MostraRegistro();
    } else {
        LimpaCampos();
    }
    FechaArquivos();
    return aviso;
}
