#pragma once
// What the window shows after a command: one value that a command computes
// while it has the files open, and that TAgenda::AtualizaStatus applies once
// the files are closed and the lock released.

#include <cstdint>
#include <optional>
#include <string>

struct Vista {
    // The entry in the fields, as the user saw it: what Delete removes.
    struct Mostrado {
        std::int32_t slot = -1;
        std::string nome;
    };

    std::string Nome; // the fields, in the book's bytes
    std::string Fone;
    std::int32_t PosAtual = 0;
    // Entries in the book; none while no command has read the book (the
    // status line is then empty and the buttons stay as they are).
    std::optional<std::int32_t> Total;
    std::optional<Mostrado> Registro;

    bool proximoHabilitado() const { return Total && PosAtual < *Total - 1; }
    bool anteriorHabilitado() const { return Total && PosAtual > 0; }
    bool excluiHabilitado() const { return Total && *Total > 0; }
    bool procuraHabilitado() const { return Total && *Total > 0; }
    std::string status() const { return Total ? " Telefones Cadastrados: " + std::to_string(*Total) : ""; }
};
