// One request through the command table: lookup, handler, response, then the transport re-armed
// through the image's binding (every request, answered or not) and the IRQ line driven low for
// an answered one.
#include "sl_hostif.h"
#include "sl_hostif_packet.h"

void processHostIfPacket(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    pToHost->bytes = 0;
    const CMD_HANDLER_T* accepted = findCmdHandler(pFromHost);
    if (accepted != nullptr) {
        runCmdHandler(accepted, pFromHost, pToHost);
    }
    g_hostIfRearm();
    if (accepted != nullptr) {
        Hostif_AssertIRQ();
    }
}
