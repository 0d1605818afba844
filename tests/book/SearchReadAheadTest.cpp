// The halving search on a network share reads the records of its next levels
// side by side: it must find exactly what it finds one probe at a time, wait
// for the server far fewer times, and still report a record it cannot read.

#include "Book.h"
#include "BookFixture.h"
#include "EInOutError.h"
#include "FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>

namespace {

// The book's directory as a network share: reads counted by the waits they
// make, one per single record read and one per reads made side by side; the
// record at one offset fails its first reads, or all of them.
class ShareFileSystem : public FileSystem {
public:
    bool network = true;
    off_t failingOffset = -1;
    int failuresLeft = 0;
    int waits = 0;

    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = FileSystem::shareTraits(directory);
        traits.crossesANetwork = traits.sizesMayLag = traits.ownerMayBeShared = network;
        return traits;
    }

    void preadTogether(int fd, std::span<PositionedRead> reads) override
    {
        {
            const std::lock_guard<std::mutex> locked(guard_);
            ++waits;
            together_ += static_cast<int>(reads.size());
        }
        FileSystem::preadTogether(fd, reads);
    }

    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override
    {
        if (count == sizeof(TRegistro)) {
            const std::lock_guard<std::mutex> locked(guard_);
            if (together_ > 0) {
                --together_;
            } else {
                ++waits;
            }
            if (offset == failingOffset && failuresLeft > 0) {
                --failuresLeft;
                errno = EIO;
                return -1;
            }
        }
        return FileSystem::pread(fd, buffer, count, offset);
    }

private:
    std::mutex guard_;
    int together_ = 0; // reads of the current side-by-side batch not yet made
};

std::vector<std::string> evenNames(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%07d", 2 * i);
        names.push_back(name);
    }
    return names;
}

struct Found {
    std::int32_t count, middle, slot;
    std::int16_t order;
    std::string name;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f)
{
    return out << "middle " << f.middle << " of " << f.count << ", slot " << f.slot << " '" << f.name << "' order "
               << f.order;
}

Found search(const BookFixture& book, ShareFileSystem& files, const std::string& name)
{
    ScopedFileSystem installed(files);
    Book opened(book.dir().string() + "/");
    const Probe probe = opened.locate(name);
    return { probe.count, probe.middle, probe.entry.slot, probe.order, probe.entry.record.Nome() };
}

} // namespace

TEST(SearchReadAhead, FindsWhatTheSearchFindsOneProbeAtATimeWithAThirdOfTheWaits)
{
    struct Case {
        const char* name;
        int entries;
        bool shuffled; // an index out of order: the same probes all the same
        int mostWaits; // per search, over a network
    };
    const Case cases[] = {
        { "one entry", 1, false, 1 },
        { "two", 2, false, 1 },
        { "three", 3, false, 1 },
        { "ten", 10, false, 2 },
        { "a thousand", 1000, false, 4 },
        { "ten thousand", 10000, false, 5 },
        { "a thousand out of order", 1000, true, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names = evenNames(c.entries);
        std::vector<std::string> queries = { "", "A", "Z", "N0000", names.front(), names.back() };
        for (int i = 0; i < c.entries; i += std::max(1, c.entries / 25)) {
            queries.push_back(names[static_cast<std::size_t>(i)]);
            queries.push_back(names[static_cast<std::size_t>(i)] + "5"); // between two entries
            queries.push_back(names[static_cast<std::size_t>(i)].substr(0, 6)); // a beginning
        }
        if (c.shuffled) {
            std::mt19937 random(7);
            std::shuffle(names.begin(), names.end(), random);
        }
        BookFixture book;
        book.writeNames(names);
        int mostWaitsSeen = 0;
        for (const std::string& query : queries) {
            SCOPED_TRACE("searching '" + query + "'");
            ShareFileSystem local;
            local.network = false;
            ShareFileSystem share;
            const Found expected = search(book, local, query);
            EXPECT_EQ(search(book, share, query), expected);
            mostWaitsSeen = std::max(mostWaitsSeen, share.waits);
        }
        EXPECT_LE(mostWaitsSeen, c.mostWaits) << "waits for the records of one search";
    }
}

TEST(SearchReadAhead, ARecordThatCouldNotBeReadAheadIsReadAgainAndItsErrorShown)
{
    BookFixture book;
    book.writeNames(evenNames(1000));
    // The first probe, at position 500: slot 500 in this book.
    const off_t firstProbe = 500 * static_cast<off_t>(sizeof(TRegistro));
    struct Case {
        const char* name;
        int failures;
        bool fails;
    };
    const Case cases[] = {
        { "once", 1, false },
        { "always", 1000, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShareFileSystem share;
        share.failingOffset = firstProbe;
        share.failuresLeft = c.failures;
        if (c.fails) {
            try {
                search(book, share, "N0000400");
                ADD_FAILURE() << "the search did not report the record it could not read";
            } catch (const EInOutError& error) {
                EXPECT_EQ(error.code(), EIO);
            }
        } else {
            EXPECT_EQ(search(book, share, "N0000400").name, "N0000400");
        }
    }
}
