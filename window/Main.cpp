#include "Main.h"

#include "Cp1252.h"
#include "FieldHint.h"
#include "FieldValidator.h"
#include "MainIcon.h"
#include "MessageBoxStyle.h"
#include "TRegistro.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <utility>

namespace {

// Alt with a letter is a button's accelerator. When that button is disabled
// the keys do nothing, instead of typing the letter into the field.
class AcceleratorKeysNotTyped : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto modifiers = static_cast<QKeyEvent*>(event)->modifiers();
            if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier)) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Enter (or the keypad's Enter) on a focused button clicks it, as the
// platform the window comes from did, with the pressed look the
// accelerators give. No button is the default: Enter in a field does
// nothing.
class EnterClicksFocusedButton : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                // A key held down clicks once.
                if (!key->isAutoRepeat()) {
                    static_cast<QPushButton*>(watched)->animateClick();
                }
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TformAgendaMain10::TformAgendaMain10(MainWindowSetup setup, QWidget* parent)
    : QWidget(parent)
    , setup_(std::move(setup))
{
    setUpWindow();
    createControls();
    orderTabs();
    nameFieldsForScreenReaders();
    connectHandlers();
    editNome->setFocus();
    agenda_.FormCreate(setup_.firstRead);
    setup_.firstRead = nullptr;
    bookWatch_.setObjectName(QStringLiteral("bookWatch"));
    bookWatch_.setInterval(TAgenda::IntervaloDeVerificacao);
    connect(&bookWatch_, &QTimer::timeout, this, [this] {
        if (isVisible() && !isMinimized()) {
            agenda_.VerificaLivro();
        }
    });
}

TformAgendaMain10::~TformAgendaMain10()
{
    DefineCursor(Cursor::Padrao);
}

void TformAgendaMain10::setUpWindow()
{
    setObjectName(QStringLiteral("formAgendaMain10"));
    setWindowTitle(QString::fromUtf8("Agenda Telefônica Lumitrex"));
    setWindowIcon(mainIcon());
    // A single fixed border: no maximise button, and the size cannot change.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(427, 154);
    // The window was drawn for a 13-pixel system font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    setFont(font);
}

template <class Control>
Control* TformAgendaMain10::addControl(const char* name, int left, int top, int width, int height, const QString& text)
{
    auto* control = new Control(text, this);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, width, height);
    return control;
}

void TformAgendaMain10::createControls()
{
    Label1 = addControl<QLabel>("Label1", 2, 17, 42, 16, QStringLiteral("Nome:"));
    Label2 = addControl<QLabel>("Label2", 7, 50, 36, 16, QStringLiteral("Fone:"));
    editNome = addControl<QLineEdit>("editNome", 48, 14, 377, 24, QStringLiteral("editNome"));
    editFone = addControl<QLineEdit>("editFone", 48, 46, 217, 24, QStringLiteral("editFone"));
    buttonAdiciona = addControl<QPushButton>("buttonAdiciona", 48, 74, 114, 28, QStringLiteral("&Adiciona"));
    buttonProcura = addControl<QPushButton>("buttonProcura", 163, 74, 114, 28, QStringLiteral("&Procura"));
    buttonExclui = addControl<QPushButton>("buttonExclui", 278, 74, 114, 28, QStringLiteral("&Exclui"));
    panelStatus = addControl<QLabel>("panelStatus", 0, 137, 427, 17, QStringLiteral(" Telefones cadastrados: 99999"));
    buttonNext = addControl<QPushButton>("buttonNext", 220, 103, 172, 28, QString::fromUtf8("Pró&ximo registro"));
    buttonPrev = addControl<QPushButton>("buttonPrev", 48, 103, 172, 28, QStringLiteral("Registro an&terior"));

    for (QLabel* label : { Label1, Label2 }) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    panelStatus->setTextFormat(Qt::PlainText);
    panelStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panelStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panelStatus->setLineWidth(1);

    // Over the status line's free end, above the panel.
    fieldHint = new FieldHint(panelStatus, this);
    for (auto [field, label] :
        { std::pair { editNome, QStringLiteral("Nome") }, std::pair { editFone, QStringLiteral("Fone") } }) {
        field->setValidator(new FieldValidator(
            field, label, [this, field = field](const QString& hint) { fieldHint->tell(field, hint); }));
        field->installEventFilter(new AcceleratorKeysNotTyped(field));
        fieldHint->watch(field);
        field->installEventFilter(this);
    }
    for (QPushButton* command : { buttonAdiciona, buttonProcura, buttonExclui, buttonNext, buttonPrev }) {
        command->setAutoDefault(false);
        command->setDefault(false);
        command->installEventFilter(new EnterClicksFocusedButton(command));
    }
    // Stored with the controls as the window was designed; nothing reads them.
    editFone->setProperty("tag", 1);
    buttonAdiciona->setProperty("tag", 2);
    buttonProcura->setProperty("tag", 3);
    buttonExclui->setProperty("tag", 4);
}

void TformAgendaMain10::orderTabs()
{
    QWidget* const order[]
        = { editNome, editFone, buttonAdiciona, buttonProcura, buttonExclui, buttonNext, buttonPrev };
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

void TformAgendaMain10::nameFieldsForScreenReaders()
{
    // Each label names its field, as a screen reader reads it: the label's
    // text without its colon. Neither label has an accelerator, so nothing
    // changes to the eye or the keyboard.
    Label1->setBuddy(editNome);
    Label2->setBuddy(editFone);
    editNome->setAccessibleName(QStringLiteral("Nome"));
    editFone->setAccessibleName(QStringLiteral("Fone"));
}

void TformAgendaMain10::connectHandlers()
{
    const std::pair<QPushButton*, void (TAgenda::*)()> handlers[] = {
        { buttonAdiciona, &TAgenda::buttonAdicionaClick },
        { buttonProcura, &TAgenda::buttonProcuraClick },
        { buttonExclui, &TAgenda::buttonExcluiClick },
        { buttonNext, &TAgenda::buttonNextClick },
        { buttonPrev, &TAgenda::buttonPrevClick },
    };
    for (auto [command, handler] : handlers) {
        connect(command, &QPushButton::clicked, this, [this, handler = handler] {
            (agenda_.*handler)();
            if (fechamentoPedido_) {
                close(); // asked while the command waited for another copy's lock
            }
        });
    }
}

void TformAgendaMain10::showEvent(QShowEvent* event)
{
    if (!centred_ && !event->spontaneous()) {
        centred_ = true;
        QRect frame = frameGeometry();
        frame.moveCenter(screen()->availableGeometry().center());
        move(frame.topLeft());
        // The field that has the focus when the window first shows has its
        // text selected, as one entered from the keyboard: typing replaces
        // the entry shown.
        if (auto* field = qobject_cast<QLineEdit*>(focusWidget())) {
            field->selectAll();
        }
    }
    bookWatch_.start();
    QWidget::showEvent(event);
}

void TformAgendaMain10::hideEvent(QHideEvent* event)
{
    bookWatch_.stop();
    QWidget::hideEvent(event);
}

bool TformAgendaMain10::eventFilter(QObject* watched, QEvent* event)
{
    // A look at the book waits on the share's server; it never comes while
    // the user types.
    if (event->type() == QEvent::KeyPress && bookWatch_.isActive()) {
        bookWatch_.start();
    }
    return QWidget::eventFilter(watched, event);
}

void TformAgendaMain10::closeEvent(QCloseEvent* event)
{
    // Disabled, the window is waiting for another copy's lock in the middle
    // of a command, which gives its change up and ends first; the window
    // closes then.
    if (!isEnabled()) {
        fechamentoPedido_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

QLineEdit* TformAgendaMain10::edit(Campo campo) const
{
    return campo == Campo::Nome ? editNome : editFone;
}

QPushButton* TformAgendaMain10::button(Botao botao) const
{
    switch (botao) {
    case Botao::Adiciona:
        return buttonAdiciona;
    case Botao::Procura:
        return buttonProcura;
    case Botao::Exclui:
        return buttonExclui;
    case Botao::Next:
        return buttonNext;
    case Botao::Prev:
        break;
    }
    return buttonPrev;
}

std::string TformAgendaMain10::Texto(Campo campo) const
{
    // The fields' validators let in only what the book holds.
    return cutToShortString(cp1252::fromUnicode(edit(campo)->text()).value_or(std::string()));
}

void TformAgendaMain10::DefineTexto(Campo campo, const std::string& texto)
{
    edit(campo)->setText(cp1252::toUnicode(texto));
}

void TformAgendaMain10::HabilitaBotao(Botao botao, bool habilitado)
{
    button(botao)->setEnabled(habilitado);
}

void TformAgendaMain10::HabilitaJanela(bool habilitada)
{
    // Disabling the window takes the keyboard focus from its controls; the
    // user carries on where the focus was before the wait.
    if (!habilitada && isEnabled()) {
        focusBeforeWaiting_ = focusWidget();
    }
    setEnabled(habilitada);
    if (habilitada) {
        restoreFocus();
    }
}

void TformAgendaMain10::restoreFocus()
{
    QWidget* const control = std::exchange(focusBeforeWaiting_, nullptr);
    if (control && control->isEnabled()) {
        control->setFocus();
    } else if (!focusWidget()) {
        editNome->setFocus();
    }
}

void TformAgendaMain10::DefineStatus(const std::string& texto)
{
    panelStatus->setText(QString::fromStdString(texto));
    fieldHint->fitBesideStatus();
}

void TformAgendaMain10::FocaNome()
{
    editNome->setFocus();
    editNome->selectAll();
}

QMessageBox::StandardButton TformAgendaMain10::run(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    if (setup_.showMessageBox) {
        return setup_.showMessageBox(box);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int TformAgendaMain10::CaixaMensagem(const std::string& texto, const std::string& titulo, unsigned flags)
{
    QMessageBox box(this);
    box.setWindowTitle(QString::fromStdString(titulo));
    box.setText(QString::fromStdString(texto));
    styleMessageBox(box, flags);
    box.setWindowModality((flags & Mb::TaskModal) != 0 ? Qt::ApplicationModal : Qt::WindowModal);
    // A child of a disabled window is born disabled, but the writer lock
    // asks its question while the window waits disabled.
    box.setEnabled(true);
    return messageBoxAnswer(run(box), flags);
}

void TformAgendaMain10::MostraErro(const std::string& texto)
{
    // The application's box, not the window's: no parent.
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(TituloAplicacao(CaminhoExecutavel())));
    box.setText(QString::fromStdString(texto + "."));
    styleMessageBox(box, Mb::Erro);
    box.setWindowModality(Qt::ApplicationModal);
    run(box);
}

void TformAgendaMain10::DefineCursor(Cursor cursor)
{
    const bool hourglass = cursor == Cursor::Ampulheta;
    if (hourglass == hourglass_) {
        return;
    }
    hourglass_ = hourglass;
    if (hourglass) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TformAgendaMain10::ProcessaMensagens()
{
    QCoreApplication::processEvents();
}

std::string TformAgendaMain10::CaminhoExecutavel() const
{
    if (!setup_.executablePath.empty()) {
        return setup_.executablePath;
    }
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}
