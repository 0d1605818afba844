#include "Agenda.h"

#include "Book.h"
#include "Collation.h"
#include "EInOutError.h"
#include "EsperaPelaTrava.h"
#include "Mensagens.h"
#include "UnsafeShareClient.h"

#include <cerrno>

#include <algorithm>
#include <new>
#include <utility>

namespace {

Vista::Mostrado Mostrado(const BookEntry& entrada)
{
    return { entrada.slot, entrada.record.Nome() };
}

void MostraEntrada(const BookEntry& entrada, Vista& vista)
{
    vista.Nome = entrada.record.Nome();
    vista.Fone = entrada.record.Fone();
    vista.Registro = Mostrado(entrada);
}

// Whether a name shows nothing: blanks, no-break spaces and control
// characters only.
bool NaoMostraNada(const std::string& nome)
{
    return std::all_of(nome.begin(), nome.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || byte == 0xA0;
    });
}

} // namespace

TAgenda::TAgenda(WindowOps& janela, LockTiming timing)
    : janela_(janela)
    , timing_(timing)
{
}

std::string TituloAplicacao(const std::string& caminhoExecutavel)
{
    std::string nome = caminhoExecutavel.substr(caminhoExecutavel.find_last_of('/') + 1);
    if (auto ponto = nome.find_last_of('.'); ponto != std::string::npos && ponto > 0) {
        nome.erase(ponto);
    }
    for (std::size_t i = 1; i < nome.size(); ++i) {
        if (nome[i] >= 'A' && nome[i] <= 'Z') {
            nome[i] = static_cast<char>(nome[i] - 'A' + 'a');
        }
    }
    return nome;
}

void TAgenda::Executa(const std::function<Resultado()>& comando)
{
    // Boxes and the wait for the lock run the window's messages meanwhile.
    struct EmComando {
        bool& flag;
        bool before = std::exchange(flag, true);
        ~EmComando() { flag = before; }
    } emComando { emComando_ };
    std::optional<Resultado> resultado;
    try {
        resultado = comando();
    } catch (const EInOutError& erro) {
        janela_.MostraErro(Mensagem::DoErro(erro));
    } catch (const std::bad_alloc&) {
        janela_.MostraErro(Mensagem::SemMemoria);
    } catch (const std::exception& erro) {
        janela_.MostraErro(erro.what());
    }
    if (resultado) {
        AtualizaStatus(resultado->vista);
        Avisa(*resultado);
    }
}

void TAgenda::AtualizaStatus(const Vista& vista)
{
    // A field is set only when its text changes, so that the cursor stays
    // where the user left it.
    if (janela_.Texto(Campo::Nome) != vista.Nome) {
        janela_.DefineTexto(Campo::Nome, vista.Nome);
    }
    if (janela_.Texto(Campo::Fone) != vista.Fone) {
        janela_.DefineTexto(Campo::Fone, vista.Fone);
    }
    MostraContagem(vista);
    vista_ = vista;
}

void TAgenda::MostraContagem(const Vista& vista)
{
    if (vista.Total) {
        janela_.HabilitaBotao(Botao::Next, vista.proximoHabilitado());
        janela_.HabilitaBotao(Botao::Prev, vista.anteriorHabilitado());
        janela_.HabilitaBotao(Botao::Exclui, vista.excluiHabilitado());
        janela_.HabilitaBotao(Botao::Procura, vista.procuraHabilitado());
    }
    janela_.DefineStatus(vista.status());
}

void TAgenda::VerificaLivro()
{
    if (emComando_ || !vista_.Total) {
        return;
    }
    // Missing for a moment while another copy replaces the index, or
    // unreadable: the next look, or the next command, tells.
    const std::optional<std::int32_t> total = Book::countAtAGlance(diretorio_);
    if (!total || *total == *vista_.Total) {
        return;
    }
    vista_.Total = total;
    MostraContagem(vista_);
}

void TAgenda::Avisa(const Resultado& resultado)
{
    if (resultado.aviso) {
        janela_.CaixaMensagem(resultado.aviso->texto, resultado.aviso->titulo, Mb::Aviso);
    }
    if (resultado.focaNome) {
        janela_.FocaNome();
    }
}

FirstReadAhead::FirstReadAhead(std::string directory)
    : directory_(std::move(directory))
    , vista_(std::async(std::launch::async, [directory = directory_]() -> std::optional<Vista> {
        Vista vista;
        if (!Book::readIfAllThere(directory, [&](Book& book) { TAgenda::MostraPrimeiro(book, vista); })) {
            return std::nullopt;
        }
        return vista;
    }))
{
}

std::optional<Vista> FirstReadAhead::take()
{
    return vista_.get();
}

void TAgenda::FormCreate(FirstReadAhead* readAhead)
{
    // The directory of the executable, up to and including its last '/'.
    diretorio_ = janela_.CaminhoExecutavel();
    diretorio_.erase(diretorio_.find_last_of('/') + 1);
    // Empty fields and no count until the book has been read: a book that
    // cannot be opened shows none.
    AtualizaStatus(Vista {});
    Executa([this, readAhead] {
        Resultado resultado(vista_);
        try {
            std::optional<Vista> readBefore;
            if (readAhead && readAhead->directory() == diretorio_) {
                readBefore = readAhead->take();
            } else if (readAhead) {
                readAhead->wait();
            }
            if (readBefore) {
                resultado.vista = std::move(*readBefore);
            } else {
                Book::read(diretorio_, [&](Book& book) { MostraPrimeiro(book, resultado.vista); });
            }
        } catch (const EInOutError& erro) {
            if (erro.code() != ENOENT || !(resultado.aviso = ExplicaFalta())) {
                throw;
            }
            janela_.MostraErro(erro.what());
        }
        return resultado;
    });
}

void TAgenda::MostraPrimeiro(Book& book, Vista& vista)
{
    vista.PosAtual = 0;
    vista.Total = book.count();
    if (*vista.Total > 0) {
        MostraEntrada(book.entryAt(0), vista);
    } else {
        vista.Nome.clear();
        vista.Fone.clear();
        vista.Registro.reset();
    }
}

void TAgenda::buttonPrevClick()
{
    Executa([this] { return Navega(-1); });
}

void TAgenda::buttonNextClick()
{
    Executa([this] { return Navega(+1); });
}

TAgenda::Resultado TAgenda::Navega(std::int32_t passo)
{
    Resultado resultado(vista_);
    Book::read(diretorio_, [&](Book& book) {
        // Another copy may have deleted entries since the buttons were set:
        // past the end of the index as it is now, the last entry is shown
        // (none in a book left empty), not an error.
        const std::int32_t total = book.count();
        const std::int32_t destino = std::min(vista_.PosAtual + passo, total - 1);
        if (destino < 0) {
            MostraPrimeiro(book, resultado.vista);
            return;
        }
        MostraEntrada(book.entryAt(destino), resultado.vista);
        resultado.vista.PosAtual = destino;
        resultado.vista.Total = total;
    });
    return resultado;
}

std::optional<std::string> TAgenda::VerificaNome(Resultado& resultado)
{
    // Only trailing blanks go: leading and inner blanks are part of the name.
    std::string nome = janela_.Texto(Campo::Nome);
    nome.erase(nome.find_last_not_of(' ') + 1);
    if (NaoMostraNada(nome)) {
        nome.clear();
    }
    resultado.vista.Nome = nome;
    if (nome.empty()) {
        resultado.aviso = Aviso { Mensagem::NomeVazio, Mensagem::TituloNomeVazio };
        resultado.focaNome = true;
        return std::nullopt;
    }
    return nome;
}

std::optional<TAgenda::Aviso> TAgenda::ExplicaFalta() const
{
    const auto faltando = Book::missingFiles(diretorio_);
    if (faltando.size() != 1 || faltando[0] == Book::DataFileName) {
        return std::nullopt;
    }
    return Aviso { Mensagem::FaltaArquivo(faltando[0]), Mensagem::TituloAviso };
}

std::optional<TAgenda::Aviso> TAgenda::ProibeAlteracao() const
{
    // The book refuses the change itself; asked first, the refusal comes
    // before the question and the lock.
    try {
        refuseChangesOnUnsafeClient(diretorio_);
    } catch (const EUnsafeShareClient& recusa) {
        return Aviso { Mensagem::DoErro(recusa), Mensagem::TituloAviso };
    }
    return std::nullopt;
}

bool TAgenda::Altera(const std::function<void(Book&)>& alteracao)
{
    Ampulheta ampulheta(janela_);
    EsperaPelaTrava espera(janela_);
    auto trava = WriterLock::acquire(diretorio_, espera, timing_);
    if (!trava) {
        return false;
    }
    Book::change(diretorio_, *trava, alteracao);
    return true;
}

void TAgenda::buttonAdicionaClick()
{
    Executa([this] { return Adiciona(); });
}

TAgenda::Resultado TAgenda::Adiciona()
{
    Resultado resultado(vista_);
    // Both fields are read before the change begins: what is stored is what
    // the user had typed when the button was clicked.
    resultado.vista.Fone = janela_.Texto(Campo::Fone);
    const auto nome = VerificaNome(resultado);
    if (!nome) {
        return resultado;
    }
    if ((resultado.aviso = ProibeAlteracao())) {
        return resultado;
    }
    TRegistro registro;
    registro.setNome(*nome);
    registro.setFone(resultado.vista.Fone);
    Vista& vista = resultado.vista;
    const bool feita = Altera([&](Book& book) {
        const AddResult feito = book.add(registro);
        if (feito.outcome == AddResult::Outcome::Duplicate) {
            // The fields keep the typed name; PosAtual and the entry that
            // Delete would remove become the entry it equals, so that the
            // two agree.
            resultado.aviso = Aviso { Mensagem::NomeDuplicado, Mensagem::TituloAviso };
            vista.PosAtual = feito.at.position;
            vista.Registro = Mostrado(feito.at.entry);
        } else {
            // Into an empty book PosAtual stays as it was.
            if (!feito.intoEmptyBook) {
                vista.PosAtual = feito.at.position;
            }
            vista.Registro = Vista::Mostrado { feito.at.entry.slot, *nome };
        }
        vista.Total = book.count();
    });
    if (!feita) {
        Resultado desistiu(vista_);
        desistiu.vista.Nome = *nome;
        return desistiu;
    }
    return resultado;
}

void TAgenda::buttonProcuraClick()
{
    Executa([this] { return Procura(); });
}

TAgenda::Resultado TAgenda::Procura()
{
    Resultado resultado(vista_);
    const auto nome = VerificaNome(resultado);
    if (!nome) {
        return resultado;
    }
    const Vista antes = resultado.vista;
    Book::read(diretorio_, [&](Book& book) {
        resultado.vista = antes;
        resultado.aviso.reset();
        const Probe sonda = book.locate(*nome);
        if (sonda.count == 0) {
            // Left empty by another copy since the buttons were set.
            resultado.aviso = Aviso { Mensagem::NomeNaoEncontrado, Mensagem::TituloAviso };
            MostraPrimeiro(book, resultado.vista);
            return;
        }
        std::int32_t posicao = sonda.middle;
        if (sonda.order > 0 && sonda.middle + 1 < sonda.count) {
            posicao = sonda.middle + 1; // the first entry after the text typed
        } else if (sonda.order < 0) {
            posicao = sonda.middle > 0 ? sonda.middle - 1 : 0;
        }
        // The entry probed last is read already.
        const BookEntry entrada = posicao == sonda.middle && sonda.count > 0 ? sonda.entry : book.entryAt(posicao);
        if (lstrcmpi(entrada.record.Nome().substr(0, nome->size()), *nome) != 0) {
            resultado.aviso = Aviso { Mensagem::NomeNaoEncontrado, Mensagem::TituloAviso };
        }
        MostraEntrada(entrada, resultado.vista);
        resultado.vista.PosAtual = posicao;
        resultado.vista.Total = book.count();
    });
    return resultado;
}

void TAgenda::buttonExcluiClick()
{
    Executa([this] { return Exclui(); });
}

TAgenda::Resultado TAgenda::Exclui()
{
    Resultado resultado(vista_);
    if (!vista_.Registro) {
        resultado.aviso = Aviso { Mensagem::NenhumRegistroMostrado, Mensagem::TituloAviso };
        return resultado;
    }
    if ((resultado.aviso = ProibeAlteracao())) {
        return resultado;
    }
    if (janela_.CaixaMensagem(Mensagem::PerguntaExclusao, Mensagem::TituloExclusao, Mb::Pergunta) != Mb::IdYes) {
        return resultado;
    }
    const Vista::Mostrado& mostrado = *vista_.Registro;
    Altera([&](Book& book) {
        const ShownEntry mostrada { vista_.PosAtual, mostrado.slot, mostrado.nome };
        // The first entry is shown next.
        if (book.remove(mostrada, 0).outcome == RemoveResult::Outcome::NotFound) {
            resultado.aviso = Aviso { Mensagem::RegistroJaExcluido, Mensagem::TituloAviso };
        }
        MostraPrimeiro(book, resultado.vista);
    });
    return resultado;
}
