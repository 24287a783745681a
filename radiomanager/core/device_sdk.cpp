/*
 * Loads the base-station library at run time, binds its exports by name and wraps them in a C++
 * object. Load must succeed before anything else can be called; it stops the beacon, then starts
 * the library with a callback and the object's own address as context. Incoming packets travel
 * from the library through PacketCallback to Deliver, which checks and copies them before calling
 * the handler. Outgoing calls go straight to the bound pointers, and exports other than InitVYSDK
 * and SendData may be absent.
 */
#include "radiomanager/core/device_sdk.h"

#include <dlfcn.h>

#include <algorithm>
#include <string>

namespace radiomanager {

namespace {

// The library knows only a plain function and an untyped pointer; the context is the DeviceSdk
// address given to InitVYSDK, so that object must stay at this address while packets can arrive.
void PacketCallback(void* context, std::uint32_t message, const SdkPacketHeader* header,
                    const std::uint8_t* bytes) {
  static_cast<DeviceSdk*>(context)->Deliver(message, header, bytes);
}

// A missing export gives a null pointer, which Load or the forwarding methods test before use.
template <typename Fn>
Fn Bind(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

// dlopen's reason, without the path it starts with (the caller names the library itself).
std::string LoadError(const std::filesystem::path& path) {
  // dlerror clears its message when read, so it is called once, and before any other dl call could
  // replace the text.
  const char* text = ::dlerror();
  std::string reason = text ? text : "dlopen failed";
  if (const std::string prefix = path.string() + ": "; reason.starts_with(prefix)) {
    reason.erase(0, prefix.size());
  }
  return reason;
}

}  // namespace

std::filesystem::path DeviceLibraryPath(const std::filesystem::path& folder) {
  return folder / kDeviceLibraryName;
}

std::unique_ptr<DeviceSdk> DeviceSdk::Load(const std::filesystem::path& folder, std::uint32_t window,
                                           PacketHandler on_packet, std::string* error) {
  const std::filesystem::path path = DeviceLibraryPath(folder);
  // Never closed: packets may still arrive on the library's threads until the process ends.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = LoadError(path);
    return nullptr;
  }
  std::unique_ptr<DeviceSdk> sdk(new DeviceSdk());
  sdk->handle_ = handle;
  // The handler is in place before InitVYSDK runs, since packets may arrive as soon as the library
  // has the callback.
  sdk->on_packet_ = std::move(on_packet);
  sdk->init_ = Bind<InitVYSDKFn>(handle, "InitVYSDK");
  sdk->send_data_ = Bind<SendDataFn>(handle, "SendData");
  // Only these two exports are required. The object can be destroyed on this path because the
  // library has not yet been given its address.
  if (!sdk->init_ || !sdk->send_data_) {
    if (error) {
      *error = "缺少导出函数";
      if (!sdk->init_) *error += " InitVYSDK";
      if (!sdk->send_data_) *error += " SendData";
    }
    return nullptr;
  }
  // These exports are optional: a null pointer here makes the matching method do nothing, or
  // return false or nullopt.
  sdk->deinit_ = Bind<DeInitVYSDKFn>(handle, "DeInitVYSDK");
  sdk->send_cmd_ = Bind<SendCMDFn>(handle, "SendCMD");
  sdk->start_beacon_ = Bind<StartBeaconFn>(handle, "StartBeacon");
  sdk->stop_beacon_ = Bind<StopBeaconFn>(handle, "StopBeacon");
  sdk->set_retry_times_ = Bind<SetRetryTimesFn>(handle, "SetRetryTimes");
  sdk->set_beacon_interval_ = Bind<SetBeaconIntervalTimesFn>(handle, "SetBeaconIntervalTimes");
  sdk->set_update_flag_ = Bind<SetUpdateFlagFn>(handle, "SetUpdateFlag");
  sdk->set_sms_ = Bind<SetSMSFn>(handle, "SetSMS");
  sdk->set_channel_ = Bind<SetChannelFn>(handle, "SetChannel");
  sdk->StopBeacon();
  if (sdk->init_(window, &PacketCallback, sdk.get()) == 0) {
    if (error) *error = "InitVYSDK 返回 0, 设备库没有启动";
    // The library may keep the callback even so: the object lives on, as the library does.
    static auto* kept = new std::vector<std::unique_ptr<DeviceSdk>>();
    kept->push_back(std::move(sdk));
    return nullptr;
  }
  return sdk;
}

DeviceSdk::~DeviceSdk() = default;

void DeviceSdk::Deliver(std::uint32_t message, const SdkPacketHeader* header, const std::uint8_t* bytes) {
  // Deliver runs on the library's thread. Messages outside the packet range, a null header or null
  // bytes, and lengths of 0 or above 64 KiB are dropped silently.
  if (message < kSdkPacketMessageFirst || message > kSdkPacketMessageLast || !header) return;
  const std::uint32_t length = header->length;
  if (length == 0 || length > kMaxPacketBytes || !bytes) return;
  Packet packet;
  packet.base_id = header->base_id;
  packet.terminal_id = header->terminal_id;
  // The copy lets the handler keep the packet after this call returns, without relying on the
  // library's buffer.
  packet.bytes.assign(bytes, bytes + length);
  if (on_packet_) on_packet_(std::move(packet));
}

bool DeviceSdk::SendData(std::uint8_t terminal, std::span<const std::uint8_t> bytes, std::uint8_t base_id) {
  return send_data_(terminal, bytes.data(), static_cast<int>(bytes.size()), base_id) != 0;
}

std::optional<std::vector<std::uint8_t>> DeviceSdk::SendCMD(std::uint8_t base_id, std::uint8_t command,
                                                            std::span<const std::uint8_t> input,
                                                            std::size_t max_output) {
  if (!send_cmd_) return std::nullopt;
  // The buffer has at least 4 bytes, even when the caller asks for fewer.
  std::vector<std::uint8_t> output(std::max<std::size_t>(max_output, 4), 0);
  // length goes in as the room available and comes back as the number of bytes written.
  int length = static_cast<int>(output.size());
  if (send_cmd_(base_id, command, input.data(), static_cast<int>(input.size()), output.data(), &length) !=
      1) {
    return std::nullopt;
  }
  // The library's length is held to the room it was given.
  output.resize(static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(output.size()))));
  return output;
}

std::optional<std::string> DeviceSdk::StationVersion(std::uint8_t base_id) {
  const auto out = SendCMD(base_id, kSdkCmdVersion);
  if (!out) return std::nullopt;
  std::string text(out->begin(), out->end());
  // The text ends at the first zero byte. A reply that begins with one gives an empty string,
  // which differs from nullopt for a failed command.
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

void DeviceSdk::StartBeacon() {
  if (start_beacon_) start_beacon_();
}
void DeviceSdk::StopBeacon() {
  if (stop_beacon_) stop_beacon_();
}
void DeviceSdk::SetRetryTimes(int count) {
  if (set_retry_times_) set_retry_times_(count);
}
bool DeviceSdk::SetBeaconIntervalTimes(int interval) {
  // False means either that the export is absent or that the library returned 0; the caller cannot
  // tell which.
  return set_beacon_interval_ && set_beacon_interval_(interval) != 0;
}
void DeviceSdk::SetUpdateFlag(int on) {
  if (set_update_flag_) set_update_flag_(on);
}
void DeviceSdk::SetSMS(std::uint8_t terminal, int count) {
  if (set_sms_) set_sms_(terminal, count);
}
bool DeviceSdk::SetChannel(const std::string& port_name, int channel) {
  return set_channel_ && set_channel_(port_name.c_str(), channel) != 0;
}

}  // namespace radiomanager
