#include "private_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unique_fd.h"

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a fifo";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

std::string notRegular(mode_t mode) {
    // The system has its own words for a directory, the one case open() itself refuses.
    if (S_ISDIR(mode)) {
        return std::strerror(EISDIR);
    }
    return std::string("not a regular file (") + kindOf(mode) +
           "), key files are only written to regular files";
}

}  // namespace

FilePtr createPrivateFile(const char* path, std::string& whyNot) {
    // Looked at before opening: merely opening some devices acts on them.
    struct stat st {};
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        whyNot = notRegular(st.st_mode);
        return nullptr;
    }
    // The descriptor's own file decides, should the name have been replaced since. Until then
    // nothing is changed (no O_TRUNC), and O_NONBLOCK / O_NOCTTY keep a fifo without a reader or
    // a terminal from blocking the open or becoming ours.
    UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        whyNot = std::strerror(errno);
        return nullptr;
    }
    if (::fstat(fd.get(), &st) != 0) {
        whyNot = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        whyNot = notRegular(st.st_mode);
        return nullptr;
    }
    // open() leaves the mode of an existing file alone; tighten it before the key goes in.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0 || flags < 0 ||
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        whyNot = std::strerror(errno);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd.get(), "wb");
    if (f == nullptr) {
        whyNot = std::strerror(errno);
        return nullptr;
    }
    fd.release();
    return FilePtr(f);
}
