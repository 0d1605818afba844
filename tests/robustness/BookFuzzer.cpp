// A libFuzzer target: a book made of the input's bytes, and a short command
// sequence from its last bytes, run in-process with the fake window.
//
// Input: three 16-bit little-endian lengths (data, index, free-slot file,
// each cut to a small bound), those bytes, then the commands, one byte each
// (its low three bits), Add and Search followed by a name (a length byte,
// then up to 7 bytes).
//
// Besides the sanitizers, after every command it traps when a record the
// input book held live (a slot the index names, inside the data file) lost
// its bytes without a Delete having given that slot back first, when a lock
// or scratch file is left behind, or when the files grew past what the
// commands can add.

#include "Agenda.h"
#include "BookBytes.h"
#include "FakeWindow.h"
#include "FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxData = 24 * 512 + 100;
constexpr std::size_t MaxList = 64 * 4 + 3;
constexpr std::size_t MaxCommands = 24;

const fs::path& bookDir()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string())
            + "/agenda-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        // Removed at exit through a plain copy of its name: the path object
        // is destroyed before a handler registered while it was made runs.
        static char made[4096];
        pattern.copy(made, sizeof made - 1);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::path(made), ignored);
        });
        return fs::path(pattern);
    }();
    return dir;
}

struct Input {
    const std::uint8_t* at;
    std::size_t left;

    std::size_t take(std::size_t n)
    {
        n = std::min(n, left);
        at += n;
        left -= n;
        return n;
    }
    int byte()
    {
        if (left == 0) {
            return -1;
        }
        int b = *at;
        take(1);
        return b;
    }
    std::string bytes(std::size_t n)
    {
        const std::uint8_t* from = at;
        n = take(n);
        return std::string(reinterpret_cast<const char*>(from), n);
    }
    std::size_t length16()
    {
        int lo = byte(), hi = byte();
        return static_cast<std::size_t>(std::max(lo, 0) | (std::max(hi, 0) << 8));
    }
};

void writeFile(const char* name, const std::string& bytes)
{
    std::ofstream out(bookDir() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uintmax_t bookBytes()
{
    std::uintmax_t total = 0;
    for (const char* name : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
        std::error_code error;
        auto size = fs::file_size(bookDir() / name, error);
        total += error ? 0 : size;
    }
    return total;
}

void check(bool holds)
{
    if (!holds) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in { data, size };
    const std::size_t dataLength = std::min(in.length16(), MaxData);
    const std::size_t indexLength = std::min(in.length16(), MaxList);
    const std::size_t freeLength = std::min(in.length16(), MaxList);
    for (const auto& entry : fs::directory_iterator(bookDir())) {
        fs::remove_all(entry.path());
    }
    writeFile("ZORVA.MDF", in.bytes(dataLength));
    writeFile("ZORVA.MDI", in.bytes(indexLength));
    writeFile("ZORVA.MEI", in.bytes(freeLength));

    const fs::path& dir = bookDir();
    const auto live = robustness::liveRecords(dir);
    const std::uintmax_t startBytes = bookBytes();
    const auto startSlots = static_cast<std::uintmax_t>(robustness::dataSlots(dir));
    std::vector<std::int32_t> released;

    robustness::NoFlushFileSystem noFlush;
    ScopedFileSystem installed(noFlush);
    FakeWindow window((dir / "zorva").string());
    LockTiming timing;
    timing.askAfter = std::chrono::milliseconds(50);
    TAgenda agenda(window, timing);
    agenda.FormCreate();

    std::size_t commands = 0;
    for (int op; commands < MaxCommands && (op = in.byte()) >= 0; ++commands) {
        switch (op & 7) {
        case 0:
            agenda.FormCreate();
            break;
        case 1:
            agenda.buttonNextClick();
            break;
        case 2:
            agenda.buttonPrevClick();
            break;
        case 3:
        case 4: {
            const int length = std::max(in.byte(), 0) & 7;
            window.type(in.bytes(static_cast<std::size_t>(length)), "fuzz");
            if ((op & 7) == 3) {
                agenda.buttonProcuraClick();
            } else {
                agenda.buttonAdicionaClick();
            }
            break;
        }
        case 5:
        case 6: {
            const auto freeBefore = robustness::entriesOf(dir / "ZORVA.MEI");
            window.answers.push_back((op & 7) == 5 ? Mb::IdYes : Mb::IdNo);
            agenda.buttonExcluiClick();
            // A slot the Delete gave back appears once more in the free-slot
            // file, also when a damaged one named it already.
            const auto freeAfter = robustness::entriesOf(dir / "ZORVA.MEI");
            for (std::int32_t slot : freeAfter) {
                if (std::count(freeAfter.begin(), freeAfter.end(), slot)
                    > std::count(freeBefore.begin(), freeBefore.end(), slot)) {
                    released.push_back(slot);
                }
            }
            break;
        }
        case 7:
            window.type("Zz", "fuzz");
            agenda.buttonAdicionaClick();
            break;
        }
        check(robustness::overwritten(dir, live, released).empty());
        check(!fs::exists(dir / "NOREC.REC") && !fs::exists(dir / "TEMP.TMP"));
        // Each Add writes one record and one index entry; a recovery gives
        // back at most every slot of the data file.
        const std::uintmax_t slots = startSlots + commands + 1;
        check(bookBytes() <= startBytes + (commands + 1) * (512 + 8) + slots * 4 * (commands + 1) + 8);
    }
    return 0;
}
