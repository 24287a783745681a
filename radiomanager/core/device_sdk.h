// DeviceSdk: the base-station device library, loaded by full path from the program folder, its exports
// bound by name. It stays loaded until the process ends. Calls are forwarded as they are, with the
// library's outputs held to the room VY gave it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "radiomanager/core/vysdk.h"

namespace radiomanager {

inline constexpr const char* kDeviceLibraryName = "VYSDK_KELD.so";

// A packet from a terminal, copied out of the library's buffer.
struct Packet {
  std::uint8_t base_id = 0;
  std::uint8_t terminal_id = 0;
  std::vector<std::uint8_t> bytes;
};

// Packets longer than this are dropped at arrival.
inline constexpr std::size_t kMaxPacketBytes = 64 * 1024;

// The library's full path in the program folder.
std::filesystem::path DeviceLibraryPath(const std::filesystem::path& folder);

class DeviceSdk {
 public:
  using PacketHandler = std::function<void(Packet)>;

  // LoadDeviceSdk: loads the library from `folder`, binds it, calls StopBeacon and InitVYSDK with
  // `window`. nullptr with `error` set to the reason (dlopen's, the missing exports, InitVYSDK's failure;
  // without the path) when it does not load, lacks InitVYSDK or SendData, or does not start. `on_packet`
  // runs on the library's thread with a private copy of each packet.
  static std::unique_ptr<DeviceSdk> Load(const std::filesystem::path& folder, std::uint32_t window,
                                         PacketHandler on_packet, std::string* error);
  ~DeviceSdk();
  DeviceSdk(const DeviceSdk&) = delete;
  DeviceSdk& operator=(const DeviceSdk&) = delete;

  bool SendData(std::uint8_t terminal, std::span<const std::uint8_t> bytes, std::uint8_t base_id);
  // SendCMD: the output (at most `max_output` bytes) when the library reports 1 = done.
  std::optional<std::vector<std::uint8_t>> SendCMD(std::uint8_t base_id, std::uint8_t command,
                                                   std::span<const std::uint8_t> input = {},
                                                   std::size_t max_output = kSdkVersionMaxBytes);
  void StartBeacon();
  void StopBeacon();
  void SetRetryTimes(int count);
  bool SetBeaconIntervalTimes(int interval);
  void SetUpdateFlag(int on);
  void SetSMS(std::uint8_t terminal, int count);
  bool SetChannel(const std::string& port_name, int channel);

  // The firmware version text of a station (SendCMD 0x84), or nullopt when it does not answer.
  std::optional<std::string> StationVersion(std::uint8_t base_id);

  // The packet callback given to the library (public so that the C callback can reach it).
  void Deliver(std::uint32_t message, const SdkPacketHeader* header, const std::uint8_t* bytes);

 private:
  DeviceSdk() = default;

  void* handle_ = nullptr;
  PacketHandler on_packet_;
  InitVYSDKFn init_ = nullptr;
  DeInitVYSDKFn deinit_ = nullptr;  // bound, never called: the library stays until the process ends
  SendDataFn send_data_ = nullptr;
  SendCMDFn send_cmd_ = nullptr;
  StartBeaconFn start_beacon_ = nullptr;
  StopBeaconFn stop_beacon_ = nullptr;
  SetRetryTimesFn set_retry_times_ = nullptr;
  SetBeaconIntervalTimesFn set_beacon_interval_ = nullptr;
  SetUpdateFlagFn set_update_flag_ = nullptr;
  SetSMSFn set_sms_ = nullptr;
  SetChannelFn set_channel_ = nullptr;
};

}  // namespace radiomanager
