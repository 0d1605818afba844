/*
 * Drives TAgenda through the fake window and turns what the recording file system saw into lists a
 * test can compare. The commands fill the fields first and click afterwards. callsWhile and
 * probesOf install that file system for one command only, and clear the list they answer from
 * beforehand.
 */
#include "StoreFixture.h"

#include <algorithm>
#include <optional>

void StoreFixture::start(const std::vector<std::string>& names)
{
    book.writeNames(names);
    agenda.FormCreate();
}

void StoreFixture::add(const std::string& nome, const std::string& fone)
{
    window.type(nome, fone);
    agenda.buttonAdicionaClick();
}

void StoreFixture::search(const std::string& nome)
{
    window.type(nome);
    agenda.buttonProcuraClick();
}

void StoreFixture::showAndDelete(const std::string& nome)
{
    search(nome);
    // A mismatch ends this helper before the click, so a wrong entry is not deleted, but the
    // calling test itself runs on.
    ASSERT_EQ(window.nome, nome);
    agenda.buttonExcluiClick();
}

bool StoreFixture::added(const std::string& nome) const
{
    const auto names = book.indexNames();
    return std::find(names.begin(), names.end(), nome) != names.end();
}

std::vector<std::string> StoreFixture::callsWhile(const std::function<void()>& command)
{
    files.calls.clear();
    ScopedFileSystem installed(files);
    command();
    return files.calls;
}

bool StoreFixture::uses(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

long StoreFixture::indexOf(const std::vector<std::string>& calls, const std::string& call)
{
    auto found = std::find(calls.begin(), calls.end(), call);
    return found == calls.end() ? -1 : found - calls.begin();
}

std::vector<long> StoreFixture::probesOf(const std::function<void()>& command)
{
    std::optional<std::size_t> readsBeforeWriting;
    files.failure = [&](const std::string& op, const std::string& file) {
        // The first such call fixes the cut: if five reads came before it, readsBeforeWriting
        // stays 5 whatever is read later.
        const bool changing = (op == "pwrite" && file != "NOREC.REC") || (op == "open" && file == "TEMP.TMP");
        if (changing && !readsBeforeWriting) {
            readsBeforeWriting = files.reads.size();
        }
        return 0;
    };
    files.reads.clear();
    {
        ScopedFileSystem installed(files);
        command();
    }
    // The hook holds references to this function's locals, so it must be gone before the return.
    files.failure = nullptr;
    files.reads.resize(readsBeforeWriting.value_or(files.reads.size()));
    // A small index is read whole; the probes show in the records read, which
    // in books made by start() are at slot = position.
    return files.positionsRead("ZORVA.MDF", 512);
}
