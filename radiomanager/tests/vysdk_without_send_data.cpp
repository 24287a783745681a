// A device library that starts but lacks SendData, for VY's start to refuse.
#include "radiomanager/core/vysdk.h"

extern "C" __attribute__((visibility("default"))) int InitVYSDK(uint32_t, SdkPacketCallback, void*) {
  return 1;
}
