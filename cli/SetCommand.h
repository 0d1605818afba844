#pragma once
// zorva-book set DIR NOME TELEFONE: gives the entry whose name equals NOME in
// the book's order (case and the kind of accent aside, as Adiciona compares
// names) the phone TELEFONE, an empty one included; the edit the window does
// not have. The stored name stays as it is. "Nome não encontrado" when no
// entry's name equals NOME.

#include "EntryEdits.h"

// Returns the exit status. Raises EInOutError.
int setEntryPhone(const EntryRequest& request);
