#pragma once
// The telephone book's state and commands: the logic of the main window,
// written against WindowOps so that it runs with or without a real window.
//
// The book is three files in the program's directory, Diretorio:
//   ZORVA.MDF  data file, TRegistro records; record number n at byte 512 n
//   ZORVA.MDI  index: 32-bit little-endian record numbers, in name order
//   ZORVA.MEI  free slots: 32-bit little-endian record numbers, oldest first
// A slot (record number) is live (in the index once) or free (in the
// free-slot file once); data size = index entries + free entries.
// NOREC.REC is the writer lock (WriterLock.h); TEMP.TMP the scratch file
// through which the index and the free-slot file are rewritten.
//
// Every command runs the same way, on the one thread:
//   1. Add and Delete only: take the writer lock.
//   2. AbreArquivos; under the lock it also gives back the slots a change
//      cut short may have lost.
//   3. The work: LeRegistro, the lookup, InsereRegistro, the deletion.
//   4. AtualizaStatus.
//   5. FechaArquivos.
//   6. Add and Delete only: release the lock.
// A failed file operation raises EInOutError, which ends the command where it
// arose; the event handler shows its text in the error box and the program
// goes on. The files, the lock and the cursor are released on every path.
// Warnings are shown after the files are closed and the lock released, so
// that no copy waits while a user reads a message.

#include "TRegistro.h"
#include "TypedFile.h"
#include "WindowOps.h"
#include "WriterLock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TAgenda {
public:
    static constexpr const char* NomeDados = "ZORVA.MDF";
    static constexpr const char* NomeIndice = "ZORVA.MDI";
    static constexpr const char* NomeLivres = "ZORVA.MEI";
    static constexpr const char* NomeTemporario = "TEMP.TMP";

    explicit TAgenda(WindowOps& janela, LockTiming timing = {});

    // Event handlers. Each is the edge of one command: it shows an error in
    // the error box and never lets it escape.
    void FormCreate();
    void buttonAdicionaClick();
    void buttonProcuraClick();
    void buttonPrevClick();
    void buttonNextClick();
    void buttonExcluiClick();

    // Closes the files while it lives, whichever way the command ends.
    class ArquivosAbertos {
    public:
        explicit ArquivosAbertos(TAgenda& agenda) : agenda_(agenda) {}
        ~ArquivosAbertos() { agenda_.FechaArquivosSemVerificar(); }
        ArquivosAbertos(const ArquivosAbertos&) = delete;
        ArquivosAbertos& operator=(const ArquivosAbertos&) = delete;

    private:
        TAgenda& agenda_;
    };

    // The store's primitives, for the commands and their tests.
    [[nodiscard]] ArquivosAbertos AbreArquivos();
    void FechaArquivos();
    void LeRegistro(std::int32_t Posicao);
    void AtualizaStatus();
    void InsereRegistro(std::int32_t Posicao);
    void LocalizaNome(std::int16_t Modo);
    // Entries in the index (the open index file's size).
    std::int32_t ContaRegistros() const;

    const TRegistro& registro() const { return Registro; }
    std::int32_t posAtual() const { return PosAtual; }
    std::int32_t numRegistro() const { return NumRegistro; }
    const std::string& diretorio() const { return Diretorio; }

private:
    friend class ArquivosAbertos;
    struct Aviso {
        std::string texto;
        std::string titulo;
    };
    // The entry in the fields, as the user saw it: what Delete removes.
    struct Mostrado {
        std::int32_t slot = -1;
        std::string nome;
    };

    // Runs one command, showing an error that ends it in the error box.
    void Executa(const std::function<void()>& comando);
    void Avisa(const std::optional<Aviso>& aviso);
    void FechaArquivosSemVerificar() noexcept;
    void MostraRegistro();
    void LimpaCampos();
    std::string Caminho(const char* nome) const { return Diretorio + nome; }

    void Browse(std::int32_t passo);
    bool VerificaNome();
    std::optional<Aviso> Localiza(std::int16_t Modo);
    std::optional<Aviso> Exclui();
    // Runs a change under the writer lock, with the hourglass up.
    std::optional<Aviso> Altera(const std::function<std::optional<Aviso>()>& trabalho);
    // The position of the entry shown, found again if other copies moved it.
    std::optional<std::int32_t> PosicaoDoMostrado();
    // The position of the entry named exactly nome.
    std::optional<std::int32_t> ProcuraNome(const std::string& nome);
    // The oldest usable free slot (-1: none) and how many entries, it
    // included, leave the free-slot file with it; vivos, when known, marks
    // the live slots.
    struct SlotLivre {
        std::int64_t retirar;
        std::int32_t slot;
    };
    SlotLivre ProcuraSlotLivre(const std::vector<bool>* vivos);
    void RetiraSlotsLivres(std::int64_t quantos);
    std::int32_t SlotNovo();
    bool IndiceContem(std::int32_t slot);
    std::vector<bool> SlotsVivos();
    void EscreveRegistro(std::int32_t Novo);
    // Gives slots that are neither live nor free back to the free-slot file
    // (a change cut short leaves them); files open, under the lock.
    void DevolveSlotsPerdidos();
    // Called during long rewrites, so that other copies see a live holder.
    void MantemTrava();

    WindowOps& janela_;
    LockTiming timing_;
    WriterLock* trava_ = nullptr;

    TRegistro Registro;
    TypedFile ArqDados{sizeof(TRegistro)};
    TypedFile ArqIndice{4};
    TypedFile ArqLivres{4};
    std::int32_t PosAtual = 0;
    std::int32_t NumRegistro = 0;
    std::string Diretorio;
    Mostrado mostrado_;
};

// The application's title from the executable's path: the file name without
// directory and extension, its first letter as it is and the rest lowercased.
std::string TituloAplicacao(const std::string& caminhoExecutavel);
