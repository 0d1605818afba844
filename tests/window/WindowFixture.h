#pragma once
// A main window over a book in a temporary directory, with its message
// boxes recorded instead of shown.

#include "BookFixture.h"
#include "Main.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A message box as the window prepared it.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // as buttonTexts gives them
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* owner = nullptr;
    bool enabled = false;
};

// The texts of a box's buttons: OK, Sim, Não, Cancelar, those it has.
QStringList buttonTexts(QMessageBox& box);

class WindowFixture : public ::testing::Test {
protected:
    // Opens the window on the book in dir(), as an executable named ZORVA.
    TformAgendaMain10& open();
    // Opens it as open() does, shows it and waits until it is the active
    // window, as a user sees it after the program starts.
    TformAgendaMain10& shown();

    QString dir() const { return QString::fromStdString(book.dir().string()); }

    template <class Control> Control* control(const char* name) const
    {
        auto* found = window_->findChild<Control*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* field(const char* name) const { return control<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return control<QPushButton>(name); }
    QString status() const;

    // The book's directory, with its files written byte by byte.
    BookFixture book;
    // The boxes shown so far, and the button the next boxes answer with.
    std::vector<ShownBox> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

private:
    std::unique_ptr<TformAgendaMain10> window_;
};
