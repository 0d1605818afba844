#pragma once
// The error box's text for a failure of the book: the file error's own
// text, or, for a file of the book's directory that stops the change, one
// that names the file, whose it is and what to do.

#include "EInOutError.h"

#include <string>

std::string TextoDoErro(const EInOutError& erro);

// The box's text for a broken lock that was a directory with files in it,
// left in the book's directory under the name given.
std::string TextoTravaDeixada(const std::string& nomeDoArquivo);
