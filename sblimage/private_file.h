// Creation of files that hold key material: regular files, readable and writable by the owner
// only.
#pragma once

#include <string>

#include "img_create_opts.h"

// Creates or truncates `path` for binary writing with permissions 0600 (an existing file is
// switched to 0600 before it is emptied). Only a regular file is ever written, through a
// symbolic link or not: a device, fifo, directory or socket is refused before it is opened for
// writing, changed or waited on. Returns null on failure, with `whyNot` set to the system's
// error text or to what the refused file is.
FilePtr createPrivateFile(const char* path, std::string& whyNot);
