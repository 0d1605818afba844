#pragma once
// What the window logic (TAgenda) needs of the main window. The Qt window
// implements these with real widgets; the tests with a fake window.
//
// Field texts are the book's own bytes (Windows-1252, at most 255 of them);
// the window converts at its edge. Captions, titles and messages are UTF-8.

#include <string>

enum class Campo { Nome, Fone };
enum class Botao { Adiciona, Procura, Exclui, Next, Prev };
enum class Cursor { Padrao, Ampulheta };

// Message box flags and answers, as the system's message box takes them.
namespace Mb {
inline constexpr unsigned Ok = 0x0000;
inline constexpr unsigned YesNoCancel = 0x0003;
inline constexpr unsigned YesNo = 0x0004;
inline constexpr unsigned IconHand = 0x0010;
inline constexpr unsigned IconQuestion = 0x0020;
inline constexpr unsigned IconExclamation = 0x0030;
inline constexpr unsigned TaskModal = 0x2000;

inline constexpr unsigned Aviso = TaskModal | IconHand | Ok; // 0x2010
inline constexpr unsigned Pergunta = TaskModal | IconQuestion | YesNo; // 0x2024
inline constexpr unsigned Erro = IconHand | Ok; // 0x0010

inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;
inline constexpr int IdYes = 6;
inline constexpr int IdNo = 7;
} // namespace Mb

class WindowOps {
public:
    virtual ~WindowOps() = default;

    // The text of a field, at most 255 bytes (a longer text is cut).
    virtual std::string Texto(Campo campo) const = 0;
    virtual void DefineTexto(Campo campo, const std::string& texto) = 0;
    virtual void HabilitaBotao(Botao botao, bool habilitado) = 0;
    // Enables or disables the whole window (mouse and keyboard input).
    virtual void HabilitaJanela(bool habilitada) = 0;
    virtual void DefineStatus(const std::string& texto) = 0;
    virtual void FocaNome() = 0;
    // A message box owned by the window; returns the answer (Mb::Id...).
    virtual int CaixaMensagem(const std::string& texto, const std::string& titulo, unsigned flags) = 0;
    // The application's error box: the text, a full stop, the application's
    // title, a stop icon and OK.
    virtual void MostraErro(const std::string& texto) = 0;
    virtual void DefineCursor(Cursor cursor) = 0;
    // Handles the window messages that are waiting, once.
    virtual void ProcessaMensagens() = 0;
    // The full path of the running executable.
    virtual std::string CaminhoExecutavel() const = 0;
    // Whether the user (or the session, or a signal) asked the window to
    // close while a command was running: a change that waits for another
    // copy's lock is then given up.
    virtual bool FechamentoPedido() const { return false; }
};

// Sets the hourglass for a scope and restores the default cursor at its end,
// whichever way the scope ends.
class Ampulheta {
public:
    explicit Ampulheta(WindowOps& janela)
        : janela_(janela)
    {
        janela_.DefineCursor(Cursor::Ampulheta);
    }
    ~Ampulheta() { janela_.DefineCursor(Cursor::Padrao); }
    Ampulheta(const Ampulheta&) = delete;
    Ampulheta& operator=(const Ampulheta&) = delete;

private:
    WindowOps& janela_;
};
