#pragma once
// Where `export --output FILE` writes, decided before the book is read:
//
//   - FILE names one of the tool's own descriptors (/dev/stdout, /dev/stderr,
//     /dev/fd/N, /proc/self/fd/N): the bytes go into that descriptor, as a
//     shell's redirection would send them, so a terminal, a pipe or a file
//     opened for appending stays what it is;
//   - a FIFO or a character device (/dev/null, a terminal), also through a
//     symbolic link: opened and written in place, never replaced;
//   - a regular file, or a name not there yet: written whole or not at all
//     (writeWholeFile); a symbolic link is followed to the file it names,
//     which is replaced in its own directory, and the link stays a link;
//   - a directory, a block device or a socket: refused.

#include <string>

enum class OutputWay { Descriptor, InPlace, WholeFile, Refused };

struct OutputTarget {
    OutputWay way = OutputWay::WholeFile;
    std::string path; // InPlace, WholeFile: the file written (links followed for WholeFile)
    int descriptor = -1; // Descriptor
    std::string refusal; // Refused: why, in Portuguese ("é um diretório")
};

// Raises EInOutError when FILE cannot be looked at (a loop of links, a
// directory on the way that cannot be entered).
OutputTarget outputTarget(const std::string& path);

// Writes bytes to the target (not Refused). Raises EInOutError; a target
// written in place or through a descriptor may then hold part of them.
void writeOutput(const OutputTarget& target, const std::string& bytes);

// Writes bytes to path through a new file beside it, flushed to the disk and
// renamed over path, so that path holds the old content or the new one,
// never part of it. Keeps the mode of a file already there. Raises
// EInOutError (the new file removed).
void writeWholeFile(const std::string& path, const std::string& bytes);
