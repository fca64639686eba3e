/*
 * Identifies files by device and inode number, so that different paths or handles to one file
 * compare equal. Two identities match only when both lookups succeeded.
 */
#include "file_identity.h"

#include <sys/stat.h>

namespace {

FileIdentity fromStat(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, true};
}

}  // namespace

FileIdentity identityOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return {};
    }
    return fromStat(st);
}

FileIdentity identityOf(std::FILE* file) {
    return file == nullptr ? FileIdentity{} : identityOf(::fileno(file));
}

FileIdentity identityOfPath(const char* path) {
    // stat follows symbolic links, so a link and its target get the same identity.
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) {
        return {};
    }
    return fromStat(st);
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino;
}
