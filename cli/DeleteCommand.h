#pragma once
// zorva-book delete DIR NOME: removes the entry whose name equals NOME in the
// book's order, after the window's question ("Deseja mesmo excluir este
// registro?") on standard error, answered on standard input (s or sim; any
// other answer, or none, keeps the entry), unless --yes. The entry is found
// and shown before the question, without the lock, as the window shows it
// before its Exclui; under the lock it is removed where it is now, and not at
// all when another copy removed it meanwhile.

#include "EntryEdits.h"

#include <istream>

// Returns the exit status. Raises EInOutError.
int deleteEntry(const EntryRequest& request, std::istream& answers);
