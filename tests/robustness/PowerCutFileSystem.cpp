/*
 * Simulates power loss on one directory by shadowing the real calls in memory. Each call first
 * passes through powered(), whose counter also serves as the clock for madeAt, grownAt and sentAt.
 * Calls that change names update names_ and append to pending_; writes change an inode's current
 * content, and the flushes move content and names to the durable side. possibleDisks() then
 * combines durableNames_, prefixes of pending_ and the two contents of each inode. Inodes are
 * never removed from inodes_, so the indexes held by names, changes and descriptors stay valid.
 */
#include "PowerCutFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

PowerCutFileSystem::PowerCutFileSystem(fs::path directory)
    : directory_(std::move(directory))
{
    for (const auto& entry : fs::directory_iterator(directory_)) {
        if (!entry.is_regular_file()) {
            throw std::runtime_error("not a regular file: " + entry.path().string());
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Inode inode;
        // Files found at the start have nothing unflushed, and madeAt stays 0, so flushing one
        // that has not grown commits no write-out.
        inode.current = inode.durable = content;
        inodes_.push_back(std::move(inode));
        names_[entry.path().filename().string()] = inodes_.size() - 1;
    }
    durableNames_ = names_;
}

bool PowerCutFileSystem::powered()
{
    // Counted before the test, so with cutAt 3 two calls succeed and the third is the first to
    // fail.
    ++operations_;
    if (powerIsOff()) {
        errno = EIO;
        return false;
    }
    return true;
}

std::string PowerCutFileSystem::nameIn(const std::string& path) const
{
    fs::path p(path);
    std::error_code error;
    // Compares the directories themselves rather than their spelling, so relative and absolute
    // paths both match. Only the parent is looked up, which lets this work after the file itself
    // was renamed or unlinked. An error gives false, hence an empty name.
    if (!fs::equivalent(p.parent_path().empty() ? fs::path(".") : p.parent_path(), directory_, error)) {
        return {};
    }
    return p.filename().string();
}

void PowerCutFileSystem::apply(Names& names, const DirectoryChange& change)
{
    switch (change.kind) {
    case DirectoryChange::Create:
        names[change.name] = change.inode;
        break;
    case DirectoryChange::Rename:
        // The index is copied before the erase, which invalidates the iterator. An inode that
        // loses its name to the rename stays in inodes_, because an earlier prefix of the changes
        // may still show it.
        if (auto found = names.find(change.name); found != names.end()) {
            const std::size_t inode = found->second;
            names.erase(found);
            names[change.other] = inode;
        }
        break;
    case DirectoryChange::Link:
        if (auto found = names.find(change.name); found != names.end()) {
            // Both names now share one inode, so a write or a flush through either shows under
            // both.
            names[change.other] = found->second;
        }
        break;
    case DirectoryChange::Unlink:
        names.erase(change.name);
        break;
    }
}

int PowerCutFileSystem::open(const std::string& path, int flags, mode_t mode)
{
    if (!powered()) {
        return -1;
    }
    const std::string name = nameIn(path);
    const bool existed = !name.empty() && names_.count(name) != 0;
    int fd = FileSystem::open(path, flags, mode);
    // Such a descriptor is not entered in open_, so later writes and flushes through it leave the
    // model unchanged.
    if (fd < 0 || name.empty() || (flags & O_DIRECTORY) != 0) {
        return fd;
    }
    if (!existed) {
        if ((flags & O_CREAT) == 0) {
            return fd; // made behind the model's back: not modelled
        }
        // Both contents start empty: if the name becomes durable before the data is flushed, the
        // disk can show an empty file.
        inodes_.push_back({});
        inodes_.back().madeAt = operations_;
        DirectoryChange change { DirectoryChange::Create, name, {}, inodes_.size() - 1 };
        apply(names_, change);
        pending_.push_back(change);
    }
    const std::size_t inode = names_.at(name);
    if ((flags & O_TRUNC) != 0) {
        // Only the current content is cleared; the old durable content can still come back until
        // the file is flushed.
        inodes_[inode].current.clear();
    }
    open_[fd] = inode;
    return fd;
}

int PowerCutFileSystem::close(int fd)
{
    const bool on = powered();
    // Forgotten even with the power off, since the system may give the same number to the next
    // file opened.
    open_.erase(fd);
    int result = FileSystem::close(fd);
    if (!on) {
        // Set again because the real close may have changed errno since powered() set it.
        errno = EIO;
        return -1;
    }
    return result;
}

ssize_t PowerCutFileSystem::pread(int fd, void* buffer, size_t count, off_t offset)
{
    return powered() ? FileSystem::pread(fd, buffer, count, offset) : -1;
}

ssize_t PowerCutFileSystem::pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    if (!powered()) {
        return -1;
    }
    ssize_t written = FileSystem::pwrite(fd, buffer, count, offset);
    if (written > 0) {
        if (auto found = open_.find(fd); found != open_.end()) {
            std::string& content = inodes_[found->second].current;
            // Uses the count really written, which may be less than asked. With 4 bytes held,
            // writing 3 at offset 6 gives end 9: the content grows to 9 and bytes 4 and 5 read as
            // zeros, as in a POSIX hole. A write that stays within the old size leaves grownAt
            // alone.
            const auto end = static_cast<std::size_t>(offset) + static_cast<std::size_t>(written);
            if (content.size() < end) {
                content.resize(end, '\0');
                inodes_[found->second].grownAt = operations_;
            }
            std::copy_n(static_cast<const char*>(buffer), written, content.begin() + offset);
        }
    }
    return written;
}

int PowerCutFileSystem::fsync(int fd)
{
    if (!powered()) {
        return -1;
    }
    if (auto found = open_.find(fd); found != open_.end()) {
        Inode& inode = inodes_[found->second];
        inode.durable = inode.current;
        // A write-out at operation 5 is committed by flushing a file made or grown at 7, but not
        // by one last made or grown at 3.
        commitSentOff(std::max(inode.madeAt, inode.grownAt));
    }
    return 0;
}

int PowerCutFileSystem::startWriteOut(int fd)
{
    if (!powered()) {
        return -1;
    }
    if (auto found = open_.find(fd); found != open_.end()) {
        Inode& inode = inodes_[found->second];
        // A snapshot: writes made after this call are not part of what a later commit makes
        // durable.
        inode.sentOff = inode.current;
        inode.sentAt = operations_;
    }
    return 0;
}

void PowerCutFileSystem::commitSentOff(std::size_t before)
{
    for (Inode& inode : inodes_) {
        if (inode.sentOff && inode.sentAt < before) {
            inode.durable = *inode.sentOff;
            // Dropped so that a later commit does not apply the same snapshot again.
            inode.sentOff.reset();
        }
    }
}

int PowerCutFileSystem::fsyncDirectory(const std::string& directory)
{
    if (!powered()) {
        return -1;
    }
    std::error_code error;
    if (fs::equivalent(directory.empty() ? fs::path(".") : fs::path(directory), directory_, error)) {
        // These two go together: possibleDisks() replays pending_ on top of durableNames_, so
        // changes already included must not stay in the list. File contents not yet flushed or
        // sent off remain unflushed.
        durableNames_ = names_;
        pending_.clear();
        // The current operation number is later than any earlier write-out, so all of those still
        // waiting are committed.
        commitSentOff(operations_);
    }
    return 0;
}

int PowerCutFileSystem::fstat(int fd, struct stat* info)
{
    // This and the plain forwards below change nothing in the model, but are counted so that a cut
    // can fall on them too.
    return powered() ? FileSystem::fstat(fd, info) : -1;
}
int PowerCutFileSystem::fstatOfCreated(int fd, struct stat* info)
{
    return powered() ? FileSystem::fstatOfCreated(fd, info) : -1;
}
int PowerCutFileSystem::fchmod(int fd, mode_t mode)
{
    return powered() ? FileSystem::fchmod(fd, mode) : -1;
}
int PowerCutFileSystem::utimens(const std::string& path)
{
    return powered() ? FileSystem::utimens(path) : -1;
}
int PowerCutFileSystem::lstat(const std::string& path, struct stat* info)
{
    return powered() ? FileSystem::lstat(path, info) : -1;
}

void PowerCutFileSystem::recordChange(
    int result, DirectoryChange::Kind kind, const std::string& from, const std::string& to)
{
    const std::string name = nameIn(from);
    const std::string other = to.empty() ? std::string() : nameIn(to);
    // Skips calls that failed, paths outside the directory and files the model does not know. An
    // empty `to` marks an unlink, so only a given target must lie in the directory.
    if (result != 0 || name.empty() || (!to.empty() && other.empty()) || !names_.count(name)) {
        return;
    }
    DirectoryChange change { kind, name, other, names_.at(name) };
    apply(names_, change);
    pending_.push_back(change);
}

int PowerCutFileSystem::rename(const std::string& from, const std::string& to)
{
    if (!powered()) {
        return -1;
    }
    int result = FileSystem::rename(from, to);
    recordChange(result, DirectoryChange::Rename, from, to);
    return result;
}

int PowerCutFileSystem::link(const std::string& from, const std::string& to)
{
    if (!powered()) {
        return -1;
    }
    int result = FileSystem::link(from, to);
    recordChange(result, DirectoryChange::Link, from, to);
    return result;
}

int PowerCutFileSystem::unlink(const std::string& path)
{
    if (!powered()) {
        return -1;
    }
    int result = FileSystem::unlink(path);
    recordChange(result, DirectoryChange::Unlink, path, {});
    return result;
}

std::vector<PowerCutFileSystem::Disk> PowerCutFileSystem::possibleDisks() const
{
    // Beyond this many files with unflushed data, only "all kept" and "all
    // lost" are tried rather than every subset.
    constexpr std::size_t MaxSubsetFiles = 6;
    std::set<Disk> disks;
    Names names = durableNames_;
    // Names accumulate from one round to the next. With a create of A and a rename of A to B
    // pending, the rounds see neither, then A, then B.
    for (std::size_t kept = 0; kept <= pending_.size(); ++kept) {
        if (kept > 0) {
            apply(names, pending_[kept - 1]);
        }
        std::vector<std::size_t> dirty;
        for (const auto& [name, inode] : names) {
            // Listed once per inode, so two links to one file keep or lose its data together.
            // Files without a name in this prefix are left out, as their content could not be
            // seen.
            if (inodes_[inode].current != inodes_[inode].durable
                && std::find(dirty.begin(), dirty.end(), inode) == dirty.end()) {
                dirty.push_back(inode);
            }
        }
        std::vector<unsigned long> choices; // bit i: dirty[i] keeps its unflushed data
        // Six files give 64 masks and seven give only two. With none, 1 << 0 still gives the
        // single mask 0, so the directory is recorded once.
        if (dirty.size() <= MaxSubsetFiles) {
            for (unsigned long mask = 0; mask < (1UL << dirty.size()); ++mask) {
                choices.push_back(mask);
            }
        } else {
            choices = { 0, ~0UL };
        }
        for (unsigned long mask : choices) {
            Disk disk;
            for (const auto& [name, inode] : names) {
                auto at = std::find(dirty.begin(), dirty.end(), inode);
                // Mask 5 (binary 101) keeps the new data of dirty[0] and dirty[2] and loses that
                // of dirty[1]. A file not in dirty takes its durable content, which equals the
                // current one.
                const bool keeps = at != dirty.end() && ((mask >> (at - dirty.begin())) & 1UL);
                disk[name] = keeps ? inodes_[inode].current : inodes_[inode].durable;
            }
            // Different prefixes and masks can lead to the same directory; the set keeps one of
            // each.
            disks.insert(std::move(disk));
        }
    }
    return { disks.begin(), disks.end() };
}

// Works on the real files directly, so it counts no operation and leaves any model of the
// directory as it was.
void PowerCutFileSystem::lay(const fs::path& directory, const Disk& disk)
{
    for (const auto& entry : fs::directory_iterator(directory)) {
        fs::remove_all(entry.path());
    }
    for (const auto& [name, content] : disk) {
        std::ofstream out(directory / name, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) {
            throw std::runtime_error("cannot lay " + name);
        }
    }
}
