#pragma once
// A window for the store's tests: it keeps the fields, the buttons and the
// status as plain values, records every message box and error box, and
// answers questions from a script.

#include "WindowOps.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct MessageBoxShown {
    std::string texto;
    std::string titulo;
    unsigned flags = 0;
};

class FakeWindow : public WindowOps {
public:
    explicit FakeWindow(std::string executablePath)
        : executable(std::move(executablePath))
    {
    }

    std::string Texto(Campo campo) const override;
    void DefineTexto(Campo campo, const std::string& texto) override;
    void HabilitaBotao(Botao botao, bool habilitado) override { buttons[botao] = habilitado; }
    void HabilitaJanela(bool habilitada) override;
    void DefineStatus(const std::string& texto) override { status = texto; }
    void FocaNome() override { ++focusRequests; }
    int CaixaMensagem(const std::string& texto, const std::string& titulo, unsigned flags) override;
    void MostraErro(const std::string& texto) override { errors.push_back(texto); }
    void DefineCursor(Cursor cursor) override;
    void ProcessaMensagens() override;
    std::string CaminhoExecutavel() const override { return executable; }
    bool FechamentoPedido() const override { return closeRequested; }

    bool enabled(Botao botao) const { return buttons.at(botao); }
    // Types a name and a number into the fields.
    void type(const std::string& nomeTexto, const std::string& foneTexto = "")
    {
        nome = nomeTexto;
        fone = foneTexto;
    }

    std::string executable;
    std::string nome = "editNome";
    std::string fone = "editFone";
    std::map<Botao, bool> buttons;
    bool windowEnabled = true;
    std::vector<bool> windowEnabledChanges;
    std::string status = " Telefones cadastrados: 99999";
    int focusRequests = 0;
    std::vector<MessageBoxShown> boxes;
    std::vector<std::string> errors;
    // Answers to the next questions, in order; then answerByDefault.
    std::deque<int> answers;
    int answerByDefault = Mb::IdYes;
    Cursor cursor = Cursor::Padrao;
    std::vector<Cursor> cursorChanges;
    int messagePasses = 0;
    // The user asked the window to close (set by a test, from onMessages).
    bool closeRequested = false;
    // Runs at each pass of ProcessaMensagens (another copy's doings).
    std::function<void(int pass)> onMessages;
    // Runs when a message box is shown, before it is answered.
    std::function<void(const MessageBoxShown&)> onBox;
};
