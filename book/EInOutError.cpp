/*
 * Builds errors that pair a numeric code with a short English text, from errno or for two named
 * conditions. Related errno values share one text, so only the code tells them apart.
 */
#include "EInOutError.h"

#include <cerrno>

std::string ioErrorText(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return "File not found";
    case ENAMETOOLONG:
    case ELOOP:
    case EISDIR:
        return "Invalid filename";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
        return "File access denied";
    case ENODEV:
    case ENXIO:
        return "Invalid drive";
    // A quota or file size limit reads as a full disk too.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full";
    default:
        return "I/O error " + std::to_string(errnoValue);
    }
}

EInOutError EInOutError::fromErrno(int errnoValue)
{
    return EInOutError(errnoValue, ioErrorText(errnoValue));
}

EInOutError EInOutError::readBeyondEnd()
{
    return EInOutError(ReadBeyondEnd, "Read beyond end of file");
}

EInOutError EInOutError::notARegularFile(const std::string& path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole path is kept; "a/b.dat" gives "b.dat".
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return EInOutError(NotARegularFile, "File access denied: " + name + " is not a regular file");
}
