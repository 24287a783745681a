// The C interface of the base-station device library VYSDK_KELD.so, loaded at run time from the program
// folder. Every export is bound by name; the typedefs below are the signatures VY calls them with.
//
// Received packets: the library calls the packet callback given to InitVYSDK once for each packet a
// terminal sends, on a thread of its own, with a message number 0x600..0x608, the 6-byte header and the
// packet bytes. The header and the bytes belong to the library and are valid only until the callback
// returns: the receiver copies what it keeps. The header, not the message number, names the base station.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct SdkPacketHeader {
  uint8_t base_id;      // base station that received the packet
  uint8_t terminal_id;  // terminal that sent it
  uint32_t length;      // packet length in bytes, little-endian
} SdkPacketHeader;
#pragma pack(pop)

// Messages 0x600..0x608: the library may pick any of them for a packet.
enum { kSdkPacketMessageFirst = 0x600, kSdkPacketMessageLast = 0x608 };

typedef void (*SdkPacketCallback)(void* context, uint32_t message, const SdkPacketHeader* header,
                                  const uint8_t* bytes);

// Every terminal of a base station.
enum { kSdkAllTerminals = 255 };

// SendCMD commands.
enum {
  kSdkCmdVersion = 0x84,     // out: version text, at most 260 bytes ("QF72_STD" and a number)
  kSdkCmdGetChannel = 0x86,  // out: the station's channel in byte 0
  kSdkCmdSetChannel = 0x88,  // in: a channel byte; out: non-zero first word = set
  kSdkCmdSync = 0x92,        // no input or output
};
enum { kSdkVersionMaxBytes = 260 };

// `window` is the owner window's handle; `callback` (with `context`) receives the packets.
typedef int (*InitVYSDKFn)(uint32_t window, SdkPacketCallback callback, void* context);
typedef int (*DeInitVYSDKFn)(void);
typedef int (*SendDataFn)(uint8_t terminal, const uint8_t* bytes, int length, uint8_t base_id);
typedef int (*SendCMDFn)(uint8_t base_id, uint8_t command, const uint8_t* input, int input_length,
                         uint8_t* output, int* output_length);
typedef int (*StartBeaconFn)(void);
typedef int (*StopBeaconFn)(void);
typedef int (*SetRetryTimesFn)(int count);
typedef int (*SetBeaconIntervalTimesFn)(int interval);
typedef int (*SetUpdateFlagFn)(int on);
typedef int (*SetSMSFn)(uint8_t terminal, int count);
typedef int (*SetChannelFn)(const char* port_name, int channel);

#ifdef __cplusplus
}
#endif
