// RadioDevice: what the download and the link test ask of the base stations. The program hands in the
// device library (SdkRadioDevice); tests hand in scripted terminals that answer in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "radiomanager/core/device_sdk.h"

namespace radiomanager {

class RadioDevice {
 public:
  virtual ~RadioDevice() = default;
  virtual bool SendData(std::uint8_t terminal, std::span<const std::uint8_t> bytes, std::uint8_t base_id) = 0;
  // Default arguments follow the static type of the call: they apply through a RadioDevice, while
  // a call on SdkRadioDevice itself must pass all four.
  virtual std::optional<std::vector<std::uint8_t>> SendCMD(std::uint8_t base_id, std::uint8_t command,
                                                           std::span<const std::uint8_t> input = {},
                                                           std::size_t max_output = kSdkVersionMaxBytes) = 0;
  virtual void StartBeacon() = 0;
  virtual void StopBeacon() = 0;
  virtual void SetRetryTimes(int count) = 0;
  virtual void SetUpdateFlag(int on) = 0;
};

// Forwards each call unchanged and returns the library's own result; it adds no state, locking or
// retries, so those rules stay with DeviceSdk.
class SdkRadioDevice final : public RadioDevice {
 public:
  explicit SdkRadioDevice(DeviceSdk& sdk) : sdk_(sdk) {}
  bool SendData(std::uint8_t terminal, std::span<const std::uint8_t> bytes, std::uint8_t base_id) override {
    return sdk_.SendData(terminal, bytes, base_id);
  }
  std::optional<std::vector<std::uint8_t>> SendCMD(std::uint8_t base_id, std::uint8_t command,
                                                   std::span<const std::uint8_t> input,
                                                   std::size_t max_output) override {
    return sdk_.SendCMD(base_id, command, input, max_output);
  }
  void StartBeacon() override { sdk_.StartBeacon(); }
  void StopBeacon() override { sdk_.StopBeacon(); }
  void SetRetryTimes(int count) override { sdk_.SetRetryTimes(count); }
  void SetUpdateFlag(int on) override { sdk_.SetUpdateFlag(on); }

 private:
  // Not owned: the DeviceSdk must outlive this adapter, and copies of the adapter share the same
  // one.
  DeviceSdk& sdk_;
};

}  // namespace radiomanager
