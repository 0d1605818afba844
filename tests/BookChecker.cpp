/*
 * Checks a book by giving each slot one owner. The index claims its slots first, then the
 * free-slot file; a second claim is a fault, and a slot nobody claimed is listed as leaked. Names
 * gathered on the way through the index are then compared pairwise for order. Faults pile up in
 * the report rather than stopping the check, except when one of the three files cannot be opened.
 */
#include "BookChecker.h"

#include "BookFormat.h"
#include "Collation.h"

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

std::vector<unsigned char> readAll(const std::filesystem::path& path, bool& present)
{
    return bookformat::readFile(path, &present);
}

std::vector<std::int32_t> entries(const std::vector<unsigned char>& bytes)
{
    return bookformat::entries(bytes);
}

// The byte at the given offset is the length and the text starts right after it: a length of 3
// takes the bytes at + 1 to at + 3.
std::string field(const std::vector<unsigned char>& data, std::size_t at)
{
    return std::string(data.begin() + static_cast<std::ptrdiff_t>(at) + 1,
        data.begin() + static_cast<std::ptrdiff_t>(at) + 1 + data[at]);
}

} // namespace

std::string BookReport::describe() const
{
    std::ostringstream out;
    for (const std::string& fault : faults) {
        out << fault << "\n";
    }
    out << names.size() << " entries, " << leakedSlots.size() << " slots neither live nor free";
    return out.str();
}

BookReport checkBook(const std::filesystem::path& dir, bool leftoversAreFaults)
{
    BookReport report;
    bool hasData = false, hasIndex = false, hasFree = false;
    auto data = readAll(dir / "ZORVA.MDF", hasData);
    auto index = entries(readAll(dir / "ZORVA.MDI", hasIndex));
    auto freeSlots = entries(readAll(dir / "ZORVA.MEI", hasFree));
    if (!hasData || !hasIndex || !hasFree) {
        // Nothing else is looked at in this case, so the lists stay empty and both leftover flags
        // stay false.
        report.faults.push_back("a book file is missing");
        return report;
    }
    // The division drops a partial record at the end: 1300 bytes make 2 slots.
    const auto slots = static_cast<std::int64_t>(data.size() / 512);
    std::map<std::int32_t, std::string> owner; // slot -> "live"/"free"

    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::int32_t slot = index[i];
        if (slot < 0 || slot >= slots) {
            report.faults.push_back(
                "index entry " + std::to_string(i) + " points outside the data file: " + std::to_string(slot));
            // Skipped because reading this slot's record would go past the end of the data.
            continue;
        }
        // emplace refuses a slot that is already there. The record is still read below, so a slot
        // named twice in a row also shows up as an order fault, its name being equal to itself.
        if (!owner.emplace(slot, "live").second) {
            report.faults.push_back("slot " + std::to_string(slot) + " is twice in the index");
        }
        const std::size_t at = static_cast<std::size_t>(slot) * 512;
        if (data[at] == 0) {
            report.faults.push_back(
                "index entry " + std::to_string(i) + " names a record without a name: slot " + std::to_string(slot));
        }
        report.names.push_back(field(data, at));
        report.phones.push_back(field(data, at + 256));
    }
    for (std::size_t i = 1; i < report.names.size(); ++i) {
        // Positions here count the names read, not the index entries. With 2 slots and the index
        // 0, 99, 1, entry 99 was skipped, so entries 0 and 2 are compared as names 0 and 1.
        if (ComparaNomes(report.names[i - 1], report.names[i]) >= 0) {
            report.faults.push_back("index out of name order at " + std::to_string(i) + ": '" + report.names[i - 1]
                + "' then '" + report.names[i] + "'");
        }
    }
    for (std::int32_t slot : freeSlots) {
        if (slot < 0 || slot >= slots) {
            report.faults.push_back("free slot outside the data file: " + std::to_string(slot));
            continue;
        }
        // When the slot is taken, place points at the earlier claim, which tells a slot shared
        // with the index from one listed twice as free.
        auto [place, added] = owner.emplace(slot, "free");
        if (!added) {
            report.faults.push_back("slot " + std::to_string(slot)
                + (place->second == "live" ? " is both live and free" : " is twice free"));
        }
    }
    for (std::int32_t slot = 0; slot < slots; ++slot) {
        if (!owner.count(slot)) {
            report.leakedSlots.push_back(slot);
        }
    }
    // Both flags are set whatever the caller asked for; the parameter only decides whether they
    // also become faults.
    report.scratchLeft = std::filesystem::exists(dir / "TEMP.TMP");
    report.lockLeft = std::filesystem::exists(dir / "NOREC.REC");
    if (leftoversAreFaults && report.scratchLeft) {
        report.faults.push_back("TEMP.TMP left behind");
    }
    if (leftoversAreFaults && report.lockLeft) {
        report.faults.push_back("NOREC.REC left behind");
    }
    return report;
}
