// Identity of a file as the file system sees it: two names, a symbolic link and a hard link
// to one file all have the same device and inode numbers.
#pragma once

#include <cstdio>
#include <sys/types.h>

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;  // false when the file could not be examined (or does not exist)
};

// Identity of the file open as `fd`.
FileIdentity identityOf(int fd);

// Identity of the open file `file`; unknown for a null handle.
FileIdentity identityOf(std::FILE* file);

// Identity of the file that `path` names, after resolving symbolic links; unknown for a null
// path or one that names no file.
FileIdentity identityOfPath(const char* path);

// True only when both identities are known and name the same file.
bool sameFile(const FileIdentity& a, const FileIdentity& b);
