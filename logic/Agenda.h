#pragma once
// The main window's logic: the six event handlers, written against WindowOps
// so that they run with or without a real window, over the book (Book.h).
//
// Every command runs the same way, on the one thread:
//   1. Add and Delete only: the hourglass, then the writer lock (while
//      another copy holds it, the window waits disabled: EsperaPelaTrava).
//   2. The book opened (for a change under the lock, else for reading).
//   3. The work, which computes the command's Vista: fields, position,
//      count, the entry Delete would remove, and a warning if any.
//   4. The book closed, the lock released, the cursor restored.
//   5. AtualizaStatus applies the Vista; then the warning is shown.
// A failure of any kind ends the command where it arose; the handler shows
// its text in the error box, nothing of the command's Vista is applied, and
// the program goes on. No box is shown while the files or the lock are held,
// so that no copy waits while a user reads a message.

#include "Vista.h"
#include "WindowOps.h"
#include "WriterLock.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

class Book;

// The book's first read (its count and first entry, as FormCreate shows
// them), begun on a thread of its own as soon as the program starts: on a
// share its round trips then overlap the start of the graphical toolkit,
// which waits for the server too. It reads only a book whose files are all
// there (Book::readIfAllThere): the copy may yet end without a window.
// FormCreate takes it when it read the book's directory, and otherwise
// waits for it to end and reads anew, so that no read runs beside its own.
// Destroying it waits for the read to end.
class FirstReadAhead {
public:
    // directory ends with '/', as TAgenda::diretorio() does.
    explicit FirstReadAhead(std::string directory);
    const std::string& directory() const { return directory_; }
    // Waits for the read; throws what it threw; nothing when a file was
    // missing. Once only.
    std::optional<Vista> take();
    // Waits for the read, and leaves what it found.
    void wait() { vista_.wait(); }

private:
    std::string directory_;
    std::future<std::optional<Vista>> vista_;
};

class TAgenda {
public:
    explicit TAgenda(WindowOps& janela, LockTiming timing = {});

    // Event handlers. Each is the edge of one command: it shows an error in
    // the error box and never lets one escape.
    // READAHEAD, if any, is taken when it read this book's directory.
    void FormCreate(FirstReadAhead* readAhead = nullptr);
    void buttonAdicionaClick();
    void buttonProcuraClick();
    void buttonPrevClick();
    void buttonNextClick();
    void buttonExcluiClick();

    // While the window is shown and idle, it calls this every
    // IntervaloDeVerificacao: one status call on the index tells whether
    // another copy changed the number of entries since this one last read
    // it, and if so the count and the buttons follow by the rules of
    // AtualizaStatus. The fields, the entry Delete would remove and PosAtual
    // stay as they are until the user's next command. Does nothing while a
    // command runs or before one has read the book, and shows no error: a
    // look that fails waits for the next one.
    void VerificaLivro();
    static constexpr std::chrono::seconds IntervaloDeVerificacao { 3 };

    // What the window shows, as the last command left it.
    const Vista& vista() const { return vista_; }
    // The book's directory: the executable's, with its final '/'.
    const std::string& diretorio() const { return diretorio_; }

private:
    struct Aviso {
        std::string texto;
        std::string titulo;
    };
    struct Resultado {
        explicit Resultado(Vista inicial)
            : vista(std::move(inicial))
        {
        }

        Vista vista;
        std::optional<Aviso> aviso;
        bool focaNome = false; // the focus goes to the name field after the warning
    };

    // Runs one command: applies its Resultado, or shows the error that
    // ended it.
    void Executa(const std::function<Resultado()>& comando);
    void AtualizaStatus(const Vista& vista);
    // The part of AtualizaStatus that follows the count: the buttons and the
    // status line.
    void MostraContagem(const Vista& vista);
    void Avisa(const Resultado& resultado);

    // The name field without its trailing blanks; none when nothing is
    // left that shows.
    std::optional<std::string> VerificaNome(Resultado& resultado);
    Resultado Adiciona();
    Resultado Procura();
    Resultado Navega(std::int32_t passo);
    Resultado Exclui();
    // Runs a change under the writer lock, with the hourglass up; false when
    // the user gave it up while waiting.
    bool Altera(const std::function<void(Book&)>& alteracao);
    static void MostraPrimeiro(Book& book, Vista& vista);
    friend class FirstReadAhead;

    // A warning instead of the change when this copy may not change the book
    // (a share client that breaks the lock).
    std::optional<Aviso> ProibeAlteracao() const;
    // Start-up's explanation of a book file found missing.
    std::optional<Aviso> ExplicaFalta() const;

    WindowOps& janela_;
    LockTiming timing_;
    std::string diretorio_;
    Vista vista_;
    bool emComando_ = false;
};

// The application's title from the executable's path: the file name without
// directory and extension, its first letter as it is and the rest lowercased.
std::string TituloAplicacao(const std::string& caminhoExecutavel);
