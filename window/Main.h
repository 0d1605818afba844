#pragma once
// TformAgendaMain10, the program's one window: two fields that show one
// entry of the book, the five command buttons and the status line. The
// book's logic is TAgenda's; the window lays the controls out, hands each
// click to its TAgenda handler and gives the store the operations of
// WindowOps, converting the book's Windows-1252 bytes at its edge.

#include "Agenda.h"
#include "WindowOps.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

class FieldHint;
class QLabel;
class QLineEdit;
class QPushButton;

// What a test may replace of the window's surroundings.
struct MainWindowSetup {
    // The executable beside which the book lives; empty: the running one.
    std::string executablePath;
    // Shows a prepared message box and returns the button chosen; empty:
    // the box runs modally.
    std::function<QMessageBox::StandardButton(QMessageBox&)> showMessageBox;
    // The book's first read, begun before the window; none: FormCreate reads.
    FirstReadAhead* firstRead = nullptr;
};

class TformAgendaMain10 : public QWidget, public WindowOps {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate, before the window is shown.
    explicit TformAgendaMain10(MainWindowSetup setup = {}, QWidget* parent = nullptr);
    ~TformAgendaMain10() override;

    std::string Texto(Campo campo) const override;
    void DefineTexto(Campo campo, const std::string& texto) override;
    void HabilitaBotao(Botao botao, bool habilitado) override;
    void HabilitaJanela(bool habilitada) override;
    void DefineStatus(const std::string& texto) override;
    void FocaNome() override;
    int CaixaMensagem(const std::string& texto, const std::string& titulo, unsigned flags) override;
    void MostraErro(const std::string& texto) override;
    void DefineCursor(Cursor cursor) override;
    void ProcessaMensagens() override;
    std::string CaminhoExecutavel() const override;
    bool FechamentoPedido() const override { return fechamentoPedido_; }

    const TAgenda& agenda() const { return agenda_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpWindow();
    void createControls();
    void orderTabs();
    void nameFieldsForScreenReaders();
    void connectHandlers();
    template <class Control>
    Control* addControl(const char* name, int left, int top, int width, int height, const QString& text);
    QLineEdit* edit(Campo campo) const;
    QPushButton* button(Botao botao) const;
    QMessageBox::StandardButton run(QMessageBox& box);
    void restoreFocus();

    QLineEdit* editNome = nullptr;
    QLineEdit* editFone = nullptr;
    QPushButton* buttonAdiciona = nullptr;
    QPushButton* buttonProcura = nullptr;
    QPushButton* buttonExclui = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* panelStatus = nullptr;
    QPushButton* buttonNext = nullptr;
    QPushButton* buttonPrev = nullptr;
    FieldHint* fieldHint = nullptr;

    MainWindowSetup setup_;
    bool fechamentoPedido_ = false;
    TAgenda agenda_ { *this };
    // The control that had the focus when the window was disabled to wait.
    QPointer<QWidget> focusBeforeWaiting_;
    bool hourglass_ = false;
    bool centred_ = false;
    // While the window is shown: whether other copies changed the book,
    // once the user has not typed for one interval.
    QTimer bookWatch_ { this };
};
