#include "Agenda.h"

#include "EInOutError.h"
#include "FileSystem.h"

#include <cerrno>
#include <fcntl.h>

TAgenda::TAgenda(WindowOps& janela, LockTiming timing) : janela_(janela), timing_(timing) {}

void TAgenda::Executa(const std::function<void()>& comando)
{
    try {
        comando();
    } catch (const EInOutError& erro) {
        janela_.MostraErro(erro.what());
    }
}

void TAgenda::Avisa(const std::optional<Aviso>& aviso)
{
    if (aviso) {
        janela_.CaixaMensagem(aviso->texto, aviso->titulo, Mb::Aviso);
    }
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

void TAgenda::FormCreate()
{
    PosAtual = 0;
    NumRegistro = 0;
    // The directory of the executable, up to and including its last '/'.
    Diretorio = janela_.CaminhoExecutavel();
    Diretorio.erase(Diretorio.find_last_of('/') + 1);
    ArqDados.assign(Caminho(NomeDados));
    ArqIndice.assign(Caminho(NomeIndice));
    ArqLivres.assign(Caminho(NomeLivres));
    LimpaCampos();
    // The status line shows a count only once one was read; a book that
    // cannot be opened shows none.
    janela_.DefineStatus("");
    Executa([this] {
        auto abertos = AbreArquivos();
        AtualizaStatus();
        if (ContaRegistros() > 0) {
            LeRegistro(0);
            MostraRegistro();
        }
        FechaArquivos();
    });
}

TAgenda::ArquivosAbertos TAgenda::AbreArquivos()
{
    TypedFile* arquivos[] = {&ArqDados, &ArqIndice, &ArqLivres};
    try {
        int existentes = 0;
        bool algumComDados = false;
        for (TypedFile* arquivo : arquivos) {
            const std::int64_t tamanho = TypedFile::byteSize(arquivo->path());
            existentes += tamanho >= 0 ? 1 : 0;
            algumComDados = algumComDados || tamanho > 0;
        }
        // The first start in this directory, or one that was cut short (or
        // is running in another copy) while it made the three files: with
        // nothing in those that exist, making the missing ones loses nothing.
        const bool criando = existentes < 3 && !algumComDados;
        for (TypedFile* arquivo : arquivos) {
            if (criando) {
                // O_CREAT without O_TRUNC: a copy that started at the same
                // moment may have created them already.
                arquivo->openCreating();
            } else if (trava_ != nullptr) {
                // With one of the three missing the open fails: the book is
                // damaged, and creating the others would lose it.
                arquivo->open();
            } else {
                // Only a change, which holds the lock, opens them for
                // writing: a book this user may only read can still be
                // browsed and searched.
                arquivo->openReadOnly();
            }
        }
        if (criando) {
            // The new names must be on the disk before anything written into
            // the files can count on them.
            checkErrno(fileSystem().fsyncDirectory(Diretorio));
        }
        if (trava_ != nullptr) {
            DevolveSlotsPerdidos();
        }
    } catch (...) {
        FechaArquivosSemVerificar();
        throw;
    }
    return ArquivosAbertos(*this);
}

void TAgenda::FechaArquivos()
{
    // All three are closed even when one close fails; the first failure is
    // reported.
    std::optional<EInOutError> primeiraFalha;
    for (TypedFile* arquivo : {&ArqDados, &ArqIndice, &ArqLivres}) {
        try {
            arquivo->close();
        } catch (const EInOutError& erro) {
            if (!primeiraFalha) {
                primeiraFalha = erro;
            }
        }
    }
    if (primeiraFalha) {
        throw *primeiraFalha;
    }
}

void TAgenda::FechaArquivosSemVerificar() noexcept
{
    ArqDados.closeQuietly();
    ArqIndice.closeQuietly();
    ArqLivres.closeQuietly();
}

std::int32_t TAgenda::ContaRegistros() const
{
    // The index holds 32-bit positions; a larger file is read as far as they
    // reach.
    std::int64_t entradas = ArqIndice.size();
    return entradas > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(entradas);
}

void TAgenda::LeRegistro(std::int32_t Posicao)
{
    ArqIndice.seek(Posicao);
    NumRegistro = ArqIndice.readInt32();
    ArqDados.seek(NumRegistro);
    ArqDados.read(&Registro);
}

void TAgenda::AtualizaStatus()
{
    std::int32_t total = ContaRegistros();
    janela_.HabilitaBotao(Botao::Next, PosAtual < total - 1);
    janela_.HabilitaBotao(Botao::Prev, PosAtual > 0);
    janela_.HabilitaBotao(Botao::Exclui, total > 0);
    janela_.HabilitaBotao(Botao::Procura, total > 0);
    janela_.DefineStatus(" Telefones Cadastrados: " + std::to_string(total));
}

void TAgenda::MostraRegistro()
{
    janela_.DefineTexto(Campo::Nome, Registro.Nome());
    janela_.DefineTexto(Campo::Fone, Registro.Fone());
    mostrado_ = {NumRegistro, Registro.Nome()};
}

void TAgenda::LimpaCampos()
{
    janela_.DefineTexto(Campo::Nome, "");
    janela_.DefineTexto(Campo::Fone, "");
    mostrado_ = {};
}

void TAgenda::Browse(std::int32_t passo)
{
    Executa([this, passo] {
        auto abertos = AbreArquivos();
        // PosAtual moves only once the entry is read, so that after a failure
        // (another copy shrank the index) it still names the entry shown.
        std::int32_t destino = PosAtual + passo;
        LeRegistro(destino);
        PosAtual = destino;
        AtualizaStatus();
        FechaArquivos();
        MostraRegistro();
    });
}

void TAgenda::buttonPrevClick() { Browse(-1); }
void TAgenda::buttonNextClick() { Browse(+1); }

void TAgenda::MantemTrava()
{
    if (trava_ != nullptr) {
        trava_->refresh();
    }
}

std::optional<TAgenda::Aviso> TAgenda::Altera(const std::function<std::optional<Aviso>()>& trabalho)
{
    Ampulheta ampulheta(janela_);
    auto trava = WriterLock::acquire(janela_, Diretorio, timing_);
    if (!trava) {
        return std::nullopt;  // the user gave the change up while waiting
    }
    struct EmUso {
        WriterLock*& atual;
        ~EmUso() { atual = nullptr; }
    } emUso{trava_ = trava.get()};

    // Under the lock a scratch file can only be a leftover.
    if (fileSystem().unlink(Caminho(NomeTemporario)) < 0 && errno != ENOENT) {
        throw EInOutError::fromErrno(errno);
    }
    try {
        return trabalho();
    } catch (const EInOutError&) {
        // A failed change may have taken a slot out of the free-slot file
        // before the index refers to it; opening the files under the lock
        // gives it back while the lock is still ours. Failing again (the
        // same full disk) changes nothing: the error the user sees is the
        // first one, and the next change tries again.
        try {
            auto abertos = AbreArquivos();
            FechaArquivos();
        } catch (const EInOutError&) {
        }
        throw;
    }
}
