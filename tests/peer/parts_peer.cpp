// parts_peer: a second, independent copy of the telephone book's writer, as
// the first program of the office wrote it, for the tests. It must not share
// a line with the book library: it is here to find the library's faults, so
// it is written again from the book's original rules and follows them to the
// letter, in their order of operations, including what they do wrong:
//
// - every command opens the data, index and free-slot files without creating
//   them; when any of those opens fails, all three are created empty (the
//   first start's rule, which empties a book whose files are only missing
//   for a moment);
// - the lock is NOREC.REC's existence and nothing else: made empty, with
//   O_CREAT|O_EXCL so that the test and the creation are one step, nothing
//   written into it, polled for every few ms while another copy holds it;
// - an Add takes the oldest free slot (rewriting ZORVA.MEI through TEMP.TMP),
//   else the slot numbered by the entry count, then inserts the slot into
//   the index (appended, or rewritten whole through TEMP.TMP: delete the old
//   file, rename the scratch file, results unchecked), then writes the
//   record;
// - a Delete rewrites the index without the entry through TEMP.TMP in the
//   same way, then appends the slot to ZORVA.MEI; the record stays.
//
// Every record and entry is written by its own write(2), unbuffered, so that
// --stop-after leaves on the disk exactly what a copy killed after that step
// leaves. Standard C++ and POSIX only; it builds on its own:
//   g++ -static -O2 -std=c++20 tests/peer/parts_peer.cpp -o parts_peer
//
// Usage:
//   parts_peer [options] DIR add NAME PHONE   exit 0 added, 1 already there, 2 error
//   parts_peer [options] DIR delete NAME      exit 0 deleted, 1 not found, 2 error
//   parts_peer [options] DIR watch MS         exit 0 all opens found the files, 3 a miss
//   parts_peer --steps add|delete             the step names --stop-after knows
// Options:
//   --stop-after STEP   _exit(0) right after STEP: no close, no release
//   --missing-exits     exit 3 where the files would be created empty
//   --lock-wait SECONDS give up waiting for NOREC.REC (exit 2); default 120
//   --tell              tell on stderr what each step saw and wrote ("trace"
//                       lines: the files' inodes and sizes, the slots), with
//                       the wall clock, so that a change can be followed
//   --peers-beside      (watch) writers of this design run beside: a miss
//                       while NOREC.REC is there and empty is one of their
//                       own replacements (delete, then rename), counted
//                       apart and not a miss
// Names and phones are taken as UTF-8 and stored in Windows-1252 (a text
// that is not UTF-8 is stored byte for byte).

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitError = 2;
constexpr int exitMissing = 3;

constexpr off_t recordSize = 512;
constexpr off_t entrySize = 4;

// The steps --stop-after can name, in the order a command runs them. "-part"
// stops half way through a copy loop; "-delete" right after the old file's
// deletion, before the scratch file's rename.
constexpr std::array addSteps = {
    "add-1", // lock taken (NOREC.REC made)
    "add-2", // the three files open
    "insert-1.1.1", // the first free slot read
    "insert-1.1.2", // TEMP.TMP made
    "insert-1.1.3-part", // half the other free slots copied
    "insert-1.1.3", // all of them copied
    "insert-1.1.4", // TEMP.TMP and ZORVA.MEI closed
    "insert-1.1.5-delete", // ZORVA.MEI deleted
    "insert-1.1.5", // TEMP.TMP renamed to ZORVA.MEI
    "insert-1.1.6", // ZORVA.MEI open again
    "insert-1.2", // a new slot at the end chosen
    "insert-2.1", // the slot appended to the index
    "insert-2.2.1", // TEMP.TMP made
    "insert-2.2.2-part", // half the index copied
    "insert-2.2.2", // the whole new index written
    "insert-2.2.3", // TEMP.TMP and ZORVA.MDI closed
    "insert-2.2.4-delete", // ZORVA.MDI deleted
    "insert-2.2.4", // TEMP.TMP renamed to ZORVA.MDI
    "insert-2.2.5", // ZORVA.MDI open again
    "insert-3.3", // the record written
    "add-10", // the files closed
};
constexpr std::array deleteSteps = {
    "delete-2", // lock taken
    "delete-3", // the three files open
    "delete-4", // the slot of the entry read
    "delete-5", // TEMP.TMP made
    "delete-6-part", // half the index copied
    "delete-6", // the new index written
    "delete-7-close", // TEMP.TMP and ZORVA.MDI closed
    "delete-7-delete", // ZORVA.MDI deleted
    "delete-7-rename", // TEMP.TMP renamed to ZORVA.MDI
    "delete-7", // ZORVA.MDI open again
    "delete-8", // the slot appended to ZORVA.MEI
    "delete-11", // the files closed
};

struct Options {
    std::string stopAfter;
    bool missingExits = false;
    double lockWaitSeconds = 120;
    bool peersBeside = false;
    bool tell = false;
};

Options options;

// A failed file operation: the command ends with its text on stderr.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& what)
{
    throw Failure { what + ": " + std::strerror(errno) };
}

// With --tell, one line of what a step saw or wrote, stamped with the wall
// clock in milliseconds.
template <typename... Args> void tell(const char* format, Args... args)
{
    if (!options.tell) {
        return;
    }
    struct timespec now { };
    clock_gettime(CLOCK_REALTIME, &now);
    char line[4096];
    std::snprintf(line, sizeof line, format, args...);
    std::fprintf(stderr, "trace peer %s @%lld.%03ld\n", line, static_cast<long long>(now.tv_sec) % 100000,
        now.tv_nsec / 1000000);
}

void step(const char* name)
{
    if (options.stopAfter == name) {
        std::fprintf(stderr, "parts_peer: stopped after %s\n", name);
        _exit(exitDone);
    }
}

// ---- Names: Windows-1252 bytes and the book's collation ----

std::optional<unsigned char> cp1252Of(char32_t c)
{
    // 0x80 to 0x9F; 0 where the code page has no character.
    static constexpr std::array<char16_t, 32> high = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<unsigned char>(c);
    }
    for (std::size_t i = 0; i < high.size(); ++i) {
        if (high[i] != 0 && high[i] == c) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return std::nullopt;
}

// UTF-8 to Windows-1252; a text that is not UTF-8 (or names a character the
// code page lacks) is kept byte for byte.
std::string ansiOf(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || i + more >= text.size()) {
            return std::string(text);
        }
        char32_t c = more == 0 ? b : b & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) {
                return std::string(text);
            }
            c = (c << 6) | (cont & 0x3F);
        }
        const auto byte = cp1252Of(c);
        if (!byte) {
            return std::string(text);
        }
        out += static_cast<char>(*byte);
        i += more + 1;
    }
    return out;
}

// The Western code page's lowercase: A-Z, the accented capitals, and the four
// capitals the code page adds above 0x80.
unsigned char lowerAnsi(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return static_cast<unsigned char>(c + 0x20);
    }
    switch (c) {
    case 0x8A:
        return 0x9A;
    case 0x8C:
        return 0x9C;
    case 0x8E:
        return 0x9E;
    case 0x9F:
        return 0xFF;
    default:
        return c;
    }
}

constexpr std::string_view tabelaAcentos
    = "\xE0\xE8\xEC\xF2\xF9\xE1\xE9\xED\xF3\xFA\xE3\xF5\xE4\xEB\xEF\xF6\xFC\xFF\xFD"
      "\xE7\xE2\xEA\xEE\xF4\xFB\xF1";
constexpr std::string_view tabelaBase = "aeiouaeiouaoaeiouyycaeioun";

// The folded letters and the accent marks ("A" plain, "B" accented) of a name.
std::string separaAcentos(std::string_view nome, std::string& base)
{
    std::string marcas;
    base.clear();
    for (const char raw : nome) {
        const char c = static_cast<char>(lowerAnsi(static_cast<unsigned char>(raw)));
        const auto k = tabelaAcentos.find(c);
        if (k != std::string_view::npos) {
            base += tabelaBase[k];
            marcas += 'B';
        } else {
            base += c;
            marcas += 'A';
        }
    }
    return marcas;
}

// Short strings compare byte by byte as unsigned values, a prefix first.
int compareBytes(std::string_view a, std::string_view b)
{
    const int c = std::char_traits<char>::compare(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) {
        return c > 0 ? 1 : -1;
    }
    return a.size() == b.size() ? 0 : a.size() > b.size() ? 1 : -1;
}

int comparaNomes(std::string_view a, std::string_view b)
{
    std::string baseA;
    std::string baseB;
    const std::string marcasA = separaAcentos(a, baseA);
    const std::string marcasB = separaAcentos(b, baseB);
    if (const int c = compareBytes(baseA, baseB); c != 0) {
        return c;
    }
    return compareBytes(marcasA, marcasB);
}

// ---- Typed files of fixed-size records ----

struct TypedFile {
    std::string path;
    off_t size = entrySize;
    int fd = -1;
    off_t position = 0; // in records

    void close()
    {
        if (fd >= 0 && ::close(fd) != 0) {
            fd = -1;
            fail("close " + path);
        }
        fd = -1;
    }
    // Reset: open an existing file for reading and writing, at record 0.
    bool open()
    {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        position = 0;
        return fd >= 0;
    }
    // Rewrite: create or truncate.
    void create()
    {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        position = 0;
        if (fd < 0) {
            fail("create " + path);
        }
    }
    void reopen()
    {
        if (!open()) {
            fail("open " + path);
        }
    }
    off_t records() const
    {
        struct stat st { };
        if (fstat(fd, &st) != 0) {
            fail("stat " + path);
        }
        return st.st_size / size;
    }
    bool atEnd() const { return position >= records(); }
    void seek(off_t record) { position = record; }
    void read(void* into)
    {
        if (position >= records()) {
            errno = 0;
            throw Failure { path + ": Read beyond end of file" };
        }
        const ssize_t got = pread(fd, into, size, position * size);
        if (got != size) {
            fail("read " + path);
        }
        ++position;
    }
    void write(const void* from)
    {
        if (pwrite(fd, from, size, position * size) != size) {
            fail("write " + path);
        }
        ++position;
    }
    std::int32_t readEntry()
    {
        unsigned char b[4];
        read(b);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8
            | static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    }
    void writeEntry(std::int32_t value)
    {
        const auto v = static_cast<std::uint32_t>(value);
        const unsigned char b[4] = { static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24) };
        write(b);
    }
};

struct Record {
    std::string nome;
    std::string fone;
};

struct Book {
    std::string dir;
    TypedFile dados;
    TypedFile indice;
    TypedFile livres;
    std::string lockPath;
    std::string tempPath;
    int lockFd = -1;

    explicit Book(std::string directory)
        : dir(std::move(directory))
    {
        if (!dir.empty() && dir.back() != '/') {
            dir += '/';
        }
        dados = TypedFile { dir + "ZORVA.MDF", recordSize };
        indice = TypedFile { dir + "ZORVA.MDI", entrySize };
        livres = TypedFile { dir + "ZORVA.MEI", entrySize };
        lockPath = dir + "NOREC.REC";
        tempPath = dir + "TEMP.TMP";
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;
    // A command that failed releases its lock (the first program left it in
    // place; the ledgers must not wait on a peer's error). A stop after a
    // step leaves it: _exit runs no destructor.
    ~Book() { release(); }

    // Acquire: wait while NOREC.REC exists, then make it, in one step.
    void acquire()
    {
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(options.lockWaitSeconds));
        for (;;) {
            lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (lockFd >= 0) {
                struct stat made { };
                fstat(lockFd, &made);
                struct timespec up { };
                clock_gettime(CLOCK_BOOTTIME, &up);
                tell("lock made ino %lu pid %d uptime %lld.%03ld", static_cast<unsigned long>(made.st_ino),
                    static_cast<int>(getpid()), static_cast<long long>(up.tv_sec), up.tv_nsec / 1000000);
                return;
            }
            // sshfs answers EPERM where the file exists: what counts is
            // whether it is there.
            const int err = errno;
            struct stat status { };
            if (err != EEXIST && ::stat(lockPath.c_str(), &status) != 0) {
                errno = err;
                fail("create " + lockPath);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                throw Failure { lockPath + ": still there after the lock wait" };
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }

    // Release: close the lock file and delete it, unchecked.
    void release()
    {
        if (lockFd >= 0) {
            ::close(lockFd);
            lockFd = -1;
            const int unlinked = ::unlink(lockPath.c_str());
            tell("lock released %d", unlinked);
        }
    }

    // AbreArquivos: open the three; when an open fails, create all three
    // empty (or, with --missing-exits, stop there with exit 3).
    void abreArquivos()
    {
        dados.close();
        indice.close();
        livres.close();
        if (dados.open() && indice.open() && livres.open()) {
            tellOpened();
            return;
        }
        const int err = errno;
        dados.close();
        indice.close();
        livres.close();
        if (options.missingExits) {
            std::fprintf(stderr, "parts_peer: a book file is missing (%s); a real copy would make the book empty\n",
                std::strerror(err));
            release();
            std::exit(exitMissing);
        }
        dados.create();
        indice.create();
        livres.create();
    }

    // A slot file's inode and entries, as "ino 12 slots 3,0,7", for --tell.
    static std::string slotsText(const TypedFile& file)
    {
        struct stat st { };
        fstat(file.fd, &st);
        std::string text = "ino " + std::to_string(st.st_ino) + " slots ";
        std::string slots;
        for (off_t at = 0; at + entrySize <= st.st_size; at += entrySize) {
            unsigned char b[4];
            if (pread(file.fd, b, 4, at) != 4) {
                break;
            }
            const auto slot
                = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8
                    | static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
            slots += (slots.empty() ? "" : ",") + std::to_string(slot);
        }
        return text + (slots.empty() ? "-" : slots);
    }

    void tellOpened() const
    {
        const TypedFile* files[] = { &dados, &indice, &livres };
        struct stat st[3] {};
        for (int i = 0; i < 3; ++i) {
            fstat(files[i]->fd, &st[i]);
        }
        tell("opened ino %lu %lu %lu size %lld %lld %lld", static_cast<unsigned long>(st[0].st_ino),
            static_cast<unsigned long>(st[1].st_ino), static_cast<unsigned long>(st[2].st_ino),
            static_cast<long long>(st[0].st_size), static_cast<long long>(st[1].st_size),
            static_cast<long long>(st[2].st_size));
    }

    void fechaArquivos()
    {
        dados.close();
        indice.close();
        livres.close();
    }

    // LeRegistro: the record at an index position.
    Record leRegistro(off_t posicao)
    {
        indice.seek(posicao);
        const std::int32_t numRegistro = indice.readEntry();
        if (numRegistro < 0) {
            throw Failure { dados.path + ": Read beyond end of file" };
        }
        dados.seek(numRegistro);
        unsigned char bytes[recordSize];
        dados.read(bytes);
        return Record { std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]),
            std::string(reinterpret_cast<const char*>(bytes + 257), bytes[256]) };
    }

    struct Found {
        off_t middle = 0;
        int comparison = 0; // of the name typed with the entry probed last
        bool empty = true;
    };

    // The binary search of the lookup, step for step.
    Found localiza(const std::string& digitado)
    {
        off_t baixo = 0;
        off_t alto = indice.records();
        off_t passo = (alto - baixo) / 2;
        std::string achado;
        if (alto == 0) {
            return Found {};
        }
        achado = leRegistro(baixo + passo).nome;
        while (digitado != achado) {
            if (passo <= 0) {
                break;
            }
            const int c = comparaNomes(digitado, achado);
            if (c > 0) {
                baixo += passo;
            } else if (c < 0) {
                alto = baixo + passo;
            } else {
                break;
            }
            passo = (alto - baixo) / 2;
            achado = leRegistro(baixo + passo).nome;
        }
        return Found { baixo + passo, comparaNomes(digitado, achado), false };
    }

    // Copies an open file entry by entry into TEMP.TMP; half way through, the
    // "-part" step.
    template <typename Each> void copyThrough(TypedFile& scratch, TypedFile& from, const char* partStep, Each each)
    {
        const off_t total = from.records() - from.position;
        off_t copied = 0;
        bool partDone = false;
        while (true) {
            if (!partDone && copied >= total / 2) {
                partDone = true;
                step(partStep);
            }
            if (!each(scratch, from)) {
                break;
            }
            ++copied;
        }
    }

    // Delete the old file and rename the scratch file in its place, both
    // unchecked, then open it again.
    void putInPlace(TypedFile& file, const char* deleteStep, const char* renameStep)
    {
        ::unlink(file.path.c_str());
        step(deleteStep);
        ::rename(tempPath.c_str(), file.path.c_str());
        if (renameStep != nullptr) {
            step(renameStep);
        }
        file.reopen();
    }

    void insereRegistro(off_t posicao, const Record& record)
    {
        std::int32_t novo = 0;
        if (livres.records() > 0) {
            livres.seek(0);
            novo = livres.readEntry();
            step("insert-1.1.1");
            TypedFile scratch { tempPath, entrySize };
            scratch.create();
            step("insert-1.1.2");
            copyThrough(scratch, livres, "insert-1.1.3-part", [](TypedFile& to, TypedFile& from) {
                if (from.atEnd()) {
                    return false;
                }
                to.writeEntry(from.readEntry());
                return true;
            });
            step("insert-1.1.3");
            scratch.close();
            livres.close();
            step("insert-1.1.4");
            putInPlace(livres, "insert-1.1.5-delete", "insert-1.1.5");
            step("insert-1.1.6");
            if (options.tell) {
                tell("slot %d taken from the free slots; free %s", novo, slotsText(livres).c_str());
            }
        } else {
            novo = static_cast<std::int32_t>(indice.records());
            step("insert-1.2");
            tell("slot %d new, the entry count", novo);
        }
        if (posicao == indice.records()) {
            indice.seek(indice.records());
            indice.writeEntry(novo);
            step("insert-2.1");
            if (options.tell) {
                tell("entry appended at %lld; index %s", static_cast<long long>(indice.records() - 1),
                    slotsText(indice).c_str());
            }
        } else {
            TypedFile scratch { tempPath, entrySize };
            scratch.create();
            indice.seek(0);
            step("insert-2.2.1");
            copyThrough(scratch, indice, "insert-2.2.2-part", [&](TypedFile& to, TypedFile& from) {
                if (from.position == posicao) {
                    to.writeEntry(novo);
                }
                if (!from.atEnd()) {
                    to.writeEntry(from.readEntry());
                }
                return !from.atEnd();
            });
            step("insert-2.2.2");
            scratch.close();
            indice.close();
            step("insert-2.2.3");
            putInPlace(indice, "insert-2.2.4-delete", "insert-2.2.4");
            step("insert-2.2.5");
            if (options.tell) {
                tell("index rewritten, entry at %lld of %lld; index %s", static_cast<long long>(posicao),
                    static_cast<long long>(indice.records()), slotsText(indice).c_str());
            }
        }
        dados.seek(novo);
        unsigned char bytes[recordSize] = {};
        bytes[0] = static_cast<unsigned char>(record.nome.size());
        std::memcpy(bytes + 1, record.nome.data(), record.nome.size());
        bytes[256] = static_cast<unsigned char>(record.fone.size());
        std::memcpy(bytes + 257, record.fone.data(), record.fone.size());
        dados.write(bytes);
        step("insert-3.3");
        tell("record written at %d name %s", novo, record.nome.c_str());
    }

    int add(const std::string& nome, const std::string& fone)
    {
        acquire();
        step("add-1");
        abreArquivos();
        step("add-2");
        const Found found = localiza(nome);
        off_t posAtual = 0;
        if (!found.empty) {
            if (found.comparison == 0) {
                std::fprintf(stderr, "parts_peer: Este nome já está cadastrado\n");
                fechaArquivos();
                release();
                return exitRefused;
            }
            posAtual = found.comparison > 0 ? found.middle + 1 : found.middle;
        }
        insereRegistro(posAtual, Record { nome, fone });
        fechaArquivos();
        step("add-10");
        release();
        return exitDone;
    }

    int remove(const std::string& nome)
    {
        acquire();
        step("delete-2");
        abreArquivos();
        step("delete-3");
        const Found found = localiza(nome);
        if (found.empty || found.comparison != 0) {
            std::fprintf(stderr, "parts_peer: Nome não encontrado\n");
            fechaArquivos();
            release();
            return exitRefused;
        }
        const off_t posAtual = found.middle;
        indice.seek(posAtual);
        const std::int32_t numRegistro = indice.readEntry();
        step("delete-4");
        TypedFile scratch { tempPath, entrySize };
        scratch.create();
        indice.seek(0);
        step("delete-5");
        copyThrough(scratch, indice, "delete-6-part", [&](TypedFile& to, TypedFile& from) {
            if (from.atEnd()) {
                return false;
            }
            if (from.position == posAtual) {
                from.seek(from.position + 1);
            } else {
                to.writeEntry(from.readEntry());
            }
            return true;
        });
        step("delete-6");
        scratch.close();
        indice.close();
        step("delete-7-close");
        putInPlace(indice, "delete-7-delete", "delete-7-rename");
        step("delete-7");
        livres.seek(livres.records());
        livres.writeEntry(numRegistro);
        step("delete-8");
        if (options.tell) {
            tell("deleted entry %lld slot %d; index %s; free %s", static_cast<long long>(posAtual), numRegistro,
                slotsText(indice).c_str(), slotsText(livres).c_str());
        }
        fechaArquivos();
        step("delete-11");
        release();
        return exitDone;
    }

    // Whether NOREC.REC is there and empty: the lock of a writer of this
    // design (the book library writes its holder into its lock before it
    // changes a file).
    bool heldByThisDesign() const
    {
        struct stat status { };
        return ::stat(lockPath.c_str(), &status) == 0 && status.st_size == 0;
    }

    // NOREC.REC as a miss found it: absent, or its size.
    std::string lockState() const
    {
        struct stat status { };
        if (::stat(lockPath.c_str(), &status) != 0) {
            return "NOREC.REC absent";
        }
        return "NOREC.REC of " + std::to_string(status.st_size) + " bytes";
    }

    // Opens the three files as every command does, every 5 ms, creating
    // nothing; counts the opens that found one missing.
    int watch(long milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        long opens = 0;
        long misses = 0;
        long peerGaps = 0;
        std::string firstMiss;
        while (std::chrono::steady_clock::now() < end) {
            ++opens;
            TypedFile* files[] = { &dados, &indice, &livres };
            for (TypedFile* file : files) {
                if (!file->open()) {
                    const int err = errno;
                    if (options.peersBeside && heldByThisDesign()) {
                        ++peerGaps;
                        break;
                    }
                    ++misses;
                    errno = err;
                    if (firstMiss.empty()) {
                        firstMiss = file->path + ": " + std::strerror(errno) + "; " + lockState();
                    }
                    break;
                }
            }
            for (TypedFile* file : files) {
                if (file->fd >= 0) {
                    ::close(file->fd);
                    file->fd = -1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (peerGaps > 0) {
            std::fprintf(stderr, "parts_peer: %ld of %ld opens fell inside a replacement of a writer of this design\n",
                peerGaps, opens);
        }
        if (misses > 0) {
            std::fprintf(stderr, "parts_peer: %ld of %ld opens found a book file missing (first: %s)\n", misses, opens,
                firstMiss.c_str());
            return exitMissing;
        }
        return exitDone;
    }
};

// The name check: trailing blanks cut, at most 255 characters.
std::string nameOf(const char* argument)
{
    std::string nome = ansiOf(argument);
    while (!nome.empty() && nome.back() == ' ') {
        nome.pop_back();
    }
    if (nome.empty()) {
        throw Failure { "Você deve digitar um nome" };
    }
    return nome.substr(0, 255);
}

int usage()
{
    std::fprintf(stderr,
        "usage: parts_peer [--stop-after STEP] [--missing-exits] [--lock-wait SECONDS] [--tell] DIR add NAME PHONE\n"
        "       parts_peer [options] DIR delete NAME\n"
        "       parts_peer [--peers-beside] DIR watch MILLISECONDS\n"
        "       parts_peer --steps add|delete\n");
    return exitError;
}

bool isStep(std::string_view name)
{
    for (const char* s : addSteps) {
        if (name == s) {
            return true;
        }
    }
    for (const char* s : deleteSteps) {
        if (name == s) {
            return true;
        }
    }
    return false;
}

int run(int argc, char** argv)
{
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string_view option = argv[i];
        if (option == "--steps" && i + 1 < argc) {
            const std::string_view which = argv[i + 1];
            if (which == "add") {
                for (const char* s : addSteps) {
                    std::printf("%s\n", s);
                }
            } else if (which == "delete") {
                for (const char* s : deleteSteps) {
                    std::printf("%s\n", s);
                }
            } else {
                return usage();
            }
            return exitDone;
        }
        if (option == "--stop-after" && i + 1 < argc) {
            options.stopAfter = argv[++i];
            if (!isStep(options.stopAfter)) {
                std::fprintf(stderr, "parts_peer: no step %s (see --steps)\n", options.stopAfter.c_str());
                return exitError;
            }
        } else if (option == "--peers-beside") {
            options.peersBeside = true;
        } else if (option == "--tell") {
            options.tell = true;
        } else if (option == "--missing-exits") {
            options.missingExits = true;
        } else if (option == "--lock-wait" && i + 1 < argc) {
            char* end = nullptr;
            options.lockWaitSeconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || options.lockWaitSeconds < 0) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (argc - i < 3) {
        return usage();
    }
    Book book(argv[i]);
    const std::string_view command = argv[i + 1];
    if (command == "add" && argc - i == 4) {
        return book.add(nameOf(argv[i + 2]), ansiOf(argv[i + 3]).substr(0, 255));
    }
    if (command == "delete" && argc - i == 3) {
        return book.remove(nameOf(argv[i + 2]));
    }
    if (command == "watch" && argc - i == 3) {
        char* end = nullptr;
        const long ms = std::strtol(argv[i + 2], &end, 10);
        if (end == argv[i + 2] || *end != '\0' || ms < 0) {
            return usage();
        }
        return book.watch(ms);
    }
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "parts_peer: %s\n", failure.message.c_str());
        return exitError;
    }
}
