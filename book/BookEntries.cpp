// The book's rules for one entry: add by name refusing a name already there,
// remove the entry shown (found again if other copies moved it), find, and
// set a phone. Every front end changes entries through these, so that none
// has to know where a name belongs or which entry a position still holds.

#include "Book.h"

std::optional<LocatedEntry> Book::find(const std::string& name)
{
    // On an index in name order the halving search ends on the entry equal
    // to name in the collation when there is one.
    const Probe probe = locate(name);
    if (probe.count == 0 || probe.order != 0) {
        return std::nullopt;
    }
    return LocatedEntry { probe.middle, probe.entry };
}

AddResult Book::add(const TRegistro& record)
{
    const Probe probe = locate(record.Nome());
    AddResult result;
    if (probe.count > 0 && probe.order == 0) {
        result.outcome = AddResult::Outcome::Duplicate;
        result.at = { probe.middle, probe.entry };
        return result;
    }
    result.intoEmptyBook = probe.count == 0;
    const std::int32_t position = probe.count == 0 ? 0 : probe.order > 0 ? probe.middle + 1 : probe.middle;
    result.at = { position, { insertAt(position, record), record } };
    return result;
}

RemoveResult Book::remove(const ShownEntry& shown, std::int32_t readNext)
{
    RemoveResult result;
    std::optional<std::int32_t> position;
    if (shown.position >= 0) {
        readBesideIndexEntry(shown.slot, shown.position);
    }
    if (shown.position >= 0 && shown.position < count()) {
        const BookEntry entry = entryAt(shown.position);
        if (entry.slot == shown.slot && entry.record.Nome() == shown.name) {
            position = shown.position;
        }
    }
    if (!position) {
        // Another copy inserted or deleted entries since this one was shown.
        position = positionOf(shown.name);
        result.moved = position.has_value();
    }
    if (!position) {
        return result;
    }
    result.was = { *position, entryAt(*position) };
    removeAt(*position, readNext);
    result.outcome = RemoveResult::Outcome::Removed;
    return result;
}

RemoveResult Book::remove(const std::string& name)
{
    RemoveResult result;
    if (auto found = find(name)) {
        result.was = *found;
        removeAt(found->position);
        result.outcome = RemoveResult::Outcome::Removed;
    }
    return result;
}

PhoneResult Book::setPhone(const std::string& name, const std::string& phone)
{
    PhoneResult result;
    auto found = find(name);
    if (!found) {
        return result;
    }
    result.at = *found;
    TRegistro record = found->entry.record;
    record.setFone(phone);
    if (record.Fone() == found->entry.record.Fone()) {
        result.outcome = PhoneResult::Outcome::Unchanged;
        return result;
    }
    // The record is written over in its slot, flushed, under the lock: its
    // name stays byte for byte, so the index keeps its order, and a write
    // cut short can mix only the old phone with the new one.
    writeRecord(found->entry.slot, record);
    result.at.entry.record = record;
    result.outcome = PhoneResult::Outcome::Set;
    return result;
}
