// The factory run with the boot loader image carried in the program.
#include "embedded_sbl.h"
#include "factory_image.h"

static_assert(SBL_IMAGE_SZ == FACTORY_SBL_BYTES);

int createFactoryImage(IMG_CREATE_OPTS_T& opts) {
    return createFactoryImageFrom(opts, embeddedSbl);
}
