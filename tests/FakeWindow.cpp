/*
 * Stands in for the real window by recording what the store does to it, and lets a test step in
 * through two callbacks.
 */
#include "FakeWindow.h"

std::string FakeWindow::Texto(Campo campo) const
{
    // The cut to 255 characters happens on reading only; the member keeps the whole text.
    const std::string& texto = campo == Campo::Nome ? nome : fone;
    return texto.substr(0, 255);
}

void FakeWindow::DefineTexto(Campo campo, const std::string& texto)
{
    (campo == Campo::Nome ? nome : fone) = texto;
}

void FakeWindow::HabilitaJanela(bool habilitada)
{
    windowEnabled = habilitada;
    windowEnabledChanges.push_back(habilitada);
}

int FakeWindow::CaixaMensagem(const std::string& texto, const std::string& titulo, unsigned flags)
{
    boxes.push_back({ texto, titulo, flags });
    // Runs before the answers are looked at, so the callback can still queue the answer to this
    // very box.
    if (onBox) {
        onBox(boxes.back());
    }
    // A box with only an OK button uses up no scripted answer.
    if ((flags & 0x0F) == Mb::Ok) {
        return Mb::IdOk;
    }
    if (answers.empty()) {
        return answerByDefault;
    }
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeWindow::DefineCursor(Cursor novo)
{
    cursor = novo;
    cursorChanges.push_back(novo);
}

void FakeWindow::ProcessaMensagens()
{
    ++messagePasses;
    if (onMessages) {
        onMessages(messagePasses);
    }
}
