#pragma once
// Rewriting the index or the free-slot file through the scratch file
// TEMP.TMP, so that the file is never missing and never half written:
//
//   1. remove a TEMP.TMP left behind (the caller holds the writer lock, so
//      any such file is a leftover of a change cut short);
//   2. create TEMP.TMP exclusively, not following a link planted at its name,
//      with the permission bits of the file it replaces;
//   3. write it whole, flush it to the disk, close it;
//   4. close the file it replaces and rename TEMP.TMP over it (one atomic
//      step), flush the directory, open the file again.
//
// A failure before step 4 removes TEMP.TMP and leaves the file as it was;
// every failure raises EInOutError.

#include "TypedFile.h"

#include <cstdint>
#include <functional>
#include <string>

using MantemVivo = std::function<void()>;

// Replaces target (open, under the writer lock) by what fill writes into the
// scratch file at scratchPath; target is open again afterwards.
void Reescreve(TypedFile& target, const std::string& scratchPath, const std::function<void(TypedFile&)>& fill);

// Copies count records from the position of from to the position of to, in
// large blocks, calling keepAlive between them.
void CopiaRegistros(TypedFile& from, TypedFile& to, std::int64_t count, const MantemVivo& keepAlive);

// The directory part of a path, with its final '/'.
std::string DiretorioDe(const std::string& path);
