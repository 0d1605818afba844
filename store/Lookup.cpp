// Add and Search: one binary search over the index for the typed name.

#include "Agenda.h"
#include "Collation.h"

namespace {

constexpr std::int16_t ModoAdiciona = 1;
constexpr std::int16_t ModoProcura = 2;

}  // namespace

void TAgenda::buttonAdicionaClick()
{
    if (VerificaNome()) {
        LocalizaNome(ModoAdiciona);
    }
}

void TAgenda::buttonProcuraClick()
{
    if (VerificaNome()) {
        LocalizaNome(ModoProcura);
    }
}

bool TAgenda::VerificaNome()
{
    // Only trailing blanks go: leading and inner blanks are part of the name.
    std::string nome = janela_.Texto(Campo::Nome);
    nome.erase(nome.find_last_not_of(' ') + 1);
    janela_.DefineTexto(Campo::Nome, nome);
    if (nome.empty()) {
        janela_.CaixaMensagem("Você deve digitar um nome", "Aviso!", Mb::Aviso);
        janela_.FocaNome();
        return false;
    }
    return true;
}

void TAgenda::LocalizaNome(std::int16_t Modo)
{
    std::optional<Aviso> aviso;
    Executa([&] {
        if (Modo == ModoAdiciona) {
            aviso = Altera([&] { return Localiza(Modo); });
        } else {
            aviso = Localiza(Modo);
        }
    });
    Avisa(aviso);
}

std::optional<TAgenda::Aviso> TAgenda::Localiza(std::int16_t Modo)
{
    auto abertos = AbreArquivos();
    std::int32_t Baixo = 0;
    std::int32_t Alto = ContaRegistros();
    std::int32_t Passo = (Alto - Baixo) / 2;
    std::string Achado;
    const std::string Digitado = cutToShortString(janela_.Texto(Campo::Nome));
    if (Alto > 0) {
        LeRegistro(Baixo + Passo);
        Achado = Registro.Nome();
    }
    while (Digitado != Achado) {
        if (Passo <= 0) {
            break;
        }
        std::int16_t ordem = ComparaNomes(Digitado, Achado);
        if (ordem > 0) {
            Baixo += Passo;
        } else if (ordem < 0) {
            Alto = Baixo + Passo;
        } else {
            break;  // equal in the collation, different in bytes
        }
        Passo = (Alto - Baixo) / 2;
        LeRegistro(Baixo + Passo);
        Achado = Registro.Nome();
    }
    const std::int32_t meio = Baixo + Passo;
    const std::int16_t ordem = ComparaNomes(Digitado, Achado);
    std::optional<Aviso> aviso;

    if (Modo == ModoAdiciona) {
        if (Alto == 0) {
            InsereRegistro(0);
        } else if (ordem == 0) {
            // The fields keep the typed name; PosAtual and the entry that
            // Delete would remove become the entry it equals, so that the
            // two agree.
            aviso = Aviso{"Este nome já está cadastrado", "Aviso"};
            PosAtual = meio;
            mostrado_ = {NumRegistro, Registro.Nome()};
        } else {
            PosAtual = ordem > 0 ? meio + 1 : meio;
            InsereRegistro(PosAtual);
        }
    } else {
        if (ordem > 0 && meio + 1 < ContaRegistros()) {
            PosAtual = meio + 1;  // the first entry after the text typed
        } else if (ordem < 0) {
            PosAtual = meio > 0 ? meio - 1 : 0;
        } else {
            PosAtual = meio;
        }
        LeRegistro(PosAtual);
        if (lstrcmpi(Registro.Nome().substr(0, Digitado.size()), Digitado) != 0) {
            aviso = Aviso{"Nome não encontrado", "Aviso"};
        }
        MostraRegistro();
    }
    AtualizaStatus();
    FechaArquivos();
    return aviso;
}

std::optional<std::int32_t> TAgenda::ProcuraNome(const std::string& nome)
{
    // The first entry that does not sort before nome.
    std::int32_t baixo = 0;
    std::int32_t alto = ContaRegistros();
    while (baixo < alto) {
        std::int32_t meio = baixo + (alto - baixo) / 2;
        LeRegistro(meio);
        if (ComparaNomes(Registro.Nome(), nome) < 0) {
            baixo = meio + 1;
        } else {
            alto = meio;
        }
    }
    if (baixo < ContaRegistros()) {
        LeRegistro(baixo);
        if (Registro.Nome() == nome) {
            return baixo;
        }
    }
    return std::nullopt;
}
