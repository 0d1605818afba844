#pragma once
// zorva-book list DIR [TEXTO]: the book's entries in its order, or those
// whose name holds every word of TEXTO as the book compares names, case and
// accents aside ("joao silva" finds "João da Silva"). Read without the lock,
// as export reads.
//
// As text (the default): a name and its phone a line, the phones lined up,
// then the count ("2 de 120 registros"); control characters of the book
// shown as "\x1B". As CSV (that of export) or TSV (TsvWriter.h), for
// scripts: the book's text as it is, except on a terminal, where control
// characters are shown as in the text.

#include <string>
#include <vector>

enum class ListFormat { Text, Csv, Tsv };

struct ListRequest {
    std::string directory; // ending in '/'
    std::vector<std::string> words; // UTF-8, as given; each may hold several words
    ListFormat format = ListFormat::Text;
};

// Returns the exit status. Raises EInOutError when the book cannot be read.
int listEntries(const ListRequest& request);
