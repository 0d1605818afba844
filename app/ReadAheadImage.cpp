// Where the program lives on a share, the kernel reads it from the server
// piece by piece as code and data are first touched, and each piece is a wait
// for the server of its own: dozens of milliseconds each, before and while
// Qt starts. Asked once, as soon as the program's own code can run (before
// any library's initialisation), the kernel reads the whole image ahead
// with its requests in flight side by side. Only a hint: where it fails,
// the pieces are read as before.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// The first byte of the program's image and the end of its data, from the
// linker.
extern "C" char __executable_start[];
extern "C" char _end[];

namespace {

void readImageAhead(int, char**, char**)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(__executable_start) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(_end);
    if (page > 0 && end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_WILLNEED);
    }
}

// Run before the initialisation of every library (an executable's own).
[[gnu::used, gnu::section(".preinit_array")]] void (*const readImageAheadAtStart)(int, char**, char**) = readImageAhead;

} // namespace
