#include "ShareTraits.h"

#include "ShareClient.h"

#include <cerrno>

namespace {

// The FUSE clients built on libsmbclient: two copies both win the lock's
// exclusive create, and a rename is a delete then a rename.
const char* const RuleBreakingTypes[] = {
    "fuse.smbnetfs",
    "fuse.gvfsd-fuse",
    "fuse.gvfs-fuse-daemon",
    "fuse.fusesmb",
};

std::optional<std::string> ruleBreaking(const std::string& type)
{
    for (const char* breaking : RuleBreakingTypes) {
        if (type == breaking) {
            return type;
        }
    }
    return std::nullopt;
}

} // namespace

ShareTraits ShareTraits::ofMountType(const std::string& type, const std::string& superOptions, bool journaled)
{
    ShareTraits traits;
    traits.crossesANetwork = isNetworkType(type);
    traits.sizesMayLag = traits.crossesANetwork;
    traits.ownerMayBeShared = traits.crossesANetwork;
    traits.replacesOpenFilesInTwoSteps = ::replacesOpenFilesInTwoSteps(type);
    // Samba's server process of a machine refuses to replace a file it holds
    // open, and the kernel's SMB client then deletes the old file by name.
    traits.movesReplacedFileAside = isKernelSmbType(type);
    // Samba lets a file another client opened with delete sharing (as the
    // kernel's client opens every file) be renamed, not reopened once its
    // delete is pending.
    traits.removedOpenFilesKeepTheirName = isKernelSmbType(type);
    // That client may keep reading and writing through pages cached before
    // another machine's change (docs/shares.md).
    traits.trustsCachedPages = !isKernelSmbType(type);
    // And it may reuse the handle of the file a name led to before
    // another machine replaced it (docs/shares.md).
    traits.mayOpenReplacedFiles = isKernelSmbType(type);
    traits.keepsHandlesAfterClose = isKernelSmbType(type);
    traits.breaksTheRules = ruleBreaking(type);
    traits.flushCarriesWritesBegun = journaled && isExtType(type) && !hasOption(superOptions, "data=writeback");
    return traits;
}

ShareTraits ShareTraits::of(const std::string& directory, const std::string& mountinfo, bool journaled)
{
    const Mount mount = mountOf(directory, mountinfo);
    return ofMountType(mount.type, mount.superOptions, journaled);
}

ErrorMeaning meaningOf(int error, FileCall call)
{
    switch (error) {
    case ENOENT:
        // A file read by its name (sshfs), replaced by another machine.
        return call == FileCall::Use ? ErrorMeaning::ReplacedUnderYou : ErrorMeaning::Missing;
    case ESTALE:
        return ErrorMeaning::ReplacedUnderYou;
    case EEXIST:
        return call == FileCall::Remove ? ErrorMeaning::NotEmpty : ErrorMeaning::AlreadyThere;
    case ENOTEMPTY:
        return ErrorMeaning::NotEmpty;
    case EINVAL:
        // An SMB client that still holds the file a name led to before
        // another machine replaced it offers that file's lease for the new
        // one, and the server refuses until the client looks the name up.
        return call == FileCall::Open || call == FileCall::CreateExclusive ? ErrorMeaning::RefusedForAMoment
                                                                           : ErrorMeaning::Other;
    case EAGAIN:
        // The kernel's SMB client was seen to refuse every open so for a
        // moment, once it had stood still for seconds; and a local open
        // (O_NONBLOCK) of a file that another program holds a lease on
        // does not wait for the lease's break.
        return call == FileCall::Open || call == FileCall::CreateExclusive ? ErrorMeaning::RefusedForAMoment
                                                                           : ErrorMeaning::Other;
    case EBUSY:
        // Later kernels' SMB client refuses a create of a name whose delete
        // is pending so (6.1's answers ENOENT).
        return call == FileCall::Rename || call == FileCall::CreateExclusive ? ErrorMeaning::RefusedForAMoment
                                                                             : ErrorMeaning::Other;
    case EACCES:
        // Samba refuses a rename over a file another program of the same
        // machine holds open, for as long as it holds it; and a read or a
        // write of a file another machine holds a byte-range lock on (an
        // SMB client's lock test takes one for a round trip).
        return call == FileCall::Rename || call == FileCall::Use ? ErrorMeaning::RefusedForAMoment
                                                                 : ErrorMeaning::Denied;
    case EPERM:
        return ErrorMeaning::Denied;
    case ENOSPC:
    case EDQUOT:
        return ErrorMeaning::NoSpace;
    case ELOOP:
        return call == FileCall::Open || call == FileCall::CreateExclusive ? ErrorMeaning::NotARegularFile
                                                                           : ErrorMeaning::Other;
    case EISDIR:
    case ESPIPE:
        return ErrorMeaning::NotARegularFile;
    default:
        return ErrorMeaning::Other;
    }
}
