#pragma once
// The files an import reads, read whole before the book is touched, with
// checked system calls: a name that is not a regular file (a directory, a
// FIFO, a device), a file that cannot be opened or read, and one larger than
// the import reads, each give the reason in Portuguese, and nothing is read
// from a FIFO or a device. "-" is standard input, whatever it is.

#include "BookProgress.h"

#include <cstddef>
#include <optional>
#include <string>

// The name the reports give a file: "entrada padrão" for "-".
std::string shownFileName(const std::string& path);

// Reads at most maxBytes of path into bytes, reporting the bytes read so far
// (out of the file's size, or of maxBytes for standard input). Returns why
// it could not, or nothing. limitText tells the limit in a refusal ("64 MiB,
// o máximo que a importação lê de um arquivo").
std::optional<std::string> readInputFile(const std::string& path, std::size_t maxBytes, const std::string& limitText,
    std::string& bytes, const ProgressReport& progress = {});
