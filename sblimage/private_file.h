// Creation of files that hold key material: readable and writable by the owner only.
#pragma once

#include "img_create_opts.h"

// Creates or truncates `path` for binary writing with permissions 0600 (an existing file is
// switched to 0600 before anything is written). Returns null with errno set on failure.
FilePtr createPrivateFile(const char* path);
