/*
 * Reads a whole book into a snapshot while drawing progress, and turns a snapshot that never
 * settled into an empty result with a message. Index entries that point outside the data are
 * reported separately, so a caller can still use the rest of the book.
 */
#include "BookReading.h"

#include "ProgressBar.h"
#include "ToolMessage.h"

#include <algorithm>

std::optional<BookSnapshot> readWholeBook(const std::string& directory)
{
    ProgressBar bar("Lendo", 0);
    BookSnapshot book = readBookSnapshot(directory, 50, [&bar](std::int64_t done, std::int64_t total) {
        // Clamped at 0 first, since a negative count cast to size_t would become a huge one.
        bar.update(static_cast<std::size_t>(std::max<std::int64_t>(done, 0)),
            static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
    });
    bar.finish();
    if (!book.consistent) {
        sayOnStderr("a agenda mudou a cada uma das " + std::to_string(book.attempts)
            + " leituras; tente de novo quando houver menos alterações");
        return std::nullopt;
    }
    return book;
}

bool noneLeftOut(const BookSnapshot& book)
{
    if (book.outside > 0) {
        sayOnStderr(std::to_string(book.outside)
            + " entradas do índice apontam para fora do arquivo de dados e ficaram de fora (zorva-book check)");
        return false;
    }
    return true;
}
