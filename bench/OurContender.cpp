/*
 * Runs each benchmark command by typing into a fake window and calling the agenda's click
 * handlers, then has check() turn an error or warning into an exception, so that a failed command
 * cannot pass as a fast one. EntryByEntryContender forwards to an OurContender with another file
 * system put in place for the length of the call. remove() acts on the entry shown, so
 * prepareDelete must come first.
 */
#include "OurContender.h"

#include "BenchBook.h"
#include "FileSystem.h"

#include <stdexcept>

OurContender::OurContender(const std::string& directory)
    : window_(directory + "zorva")
{
    startUp();
}

void OurContender::check()
{
    if (!window_.errors.empty()) {
        throw std::runtime_error("error box: " + window_.errors.front());
    }
    for (const MessageBoxShown& box : window_.boxes) {
        // A question is expected, as Delete asks one; a box with other flags is taken as a
        // warning.
        if (box.flags != Mb::Pergunta) {
            throw std::runtime_error("warning: " + box.texto);
        }
    }
    window_.boxes.clear();
    window_.cursorChanges.clear();
    window_.windowEnabledChanges.clear();
}

void OurContender::add(const std::string& name)
{
    window_.type(name, BookNames::phoneOf(name));
    agenda_->buttonAdicionaClick();
    check();
}

void OurContender::prepareDelete(const std::string& name)
{
    search(name);
    // The search goes by prefix and may stop at another entry, which remove() would then delete.
    if (window_.nome != name) {
        throw std::runtime_error("cannot show " + name);
    }
}

void OurContender::remove(const std::string& /*name*/)
{
    // The window's question is answered Yes.
    agenda_->buttonExcluiClick();
    check();
}

void OurContender::search(const std::string& prefix)
{
    window_.type(prefix);
    agenda_->buttonProcuraClick();
    check();
}

void OurContender::prepareNext()
{
    if (!window_.enabled(Botao::Next)) {
        startUp();
    }
}

void OurContender::next()
{
    agenda_->buttonNextClick();
    check();
}

void OurContender::startUp()
{
    // Destroys the previous TAgenda and builds a new one on the same window.
    agenda_.emplace(window_);
    agenda_->FormCreate();
    check();
}

void EntryByEntryContender::add(const std::string& name)
{
    // Lives until the method returns. The prepare calls create no such object, so preparation is
    // not slowed by single-entry copying.
    ScopedFileSystem oneAtATime(entryByEntry_);
    store_.add(name);
}

void EntryByEntryContender::remove(const std::string& name)
{
    ScopedFileSystem oneAtATime(entryByEntry_);
    store_.remove(name);
}

void EntryByEntryContender::search(const std::string& prefix)
{
    ScopedFileSystem oneAtATime(entryByEntry_);
    store_.search(prefix);
}

void EntryByEntryContender::next()
{
    ScopedFileSystem oneAtATime(entryByEntry_);
    store_.next();
}

void EntryByEntryContender::startUp()
{
    ScopedFileSystem oneAtATime(entryByEntry_);
    store_.startUp();
}
