// IAP entry of the QVT6x member. Linked as an object into that image, so it replaces the
// library's definition.
#include "FlashPrg.h"

const uint32_t iapEntryAddress = IAP_ENTRY_LOCATION_QVT6X;
