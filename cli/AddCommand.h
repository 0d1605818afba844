#pragma once
// zorva-book add DIR NOME TELEFONE: adds one entry, as the window's Adiciona
// does, refusing a name equal to one in the book ("Este nome já está
// cadastrado"). A directory without a book gets a new one.

#include "EntryEdits.h"

// Returns the exit status. Raises EInOutError.
int addEntry(const EntryRequest& request);
