// IAP entry of the standard family member.
#include "FlashPrg.h"

const uint32_t iapEntryAddress = IAP_ENTRY_LOCATION;
