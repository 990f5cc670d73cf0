// The tests' way into the stand-in registry: devices of their own making in
// place of a configured stand-in, or beside them at an address of their own.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "devices/registry.h"
#include "platform/scsi/scsi_device.h"

namespace keldev {

struct RegistryAccess {
  // Puts the device in place of the configured stand-in of that name.
  static bool Replace(const std::string& name, std::shared_ptr<kelscsi::ScsiDevice> device) {
    Registry& registry = Registry::Instance();
    std::lock_guard<std::mutex> lock(registry.mutex_);
    for (auto& e : registry.entries_)
      if (e.name == name) {
        e.device = std::move(device);
        return true;
      }
    return false;
  }

  // Adds a device (INQUIRY answers that no personality gives, for example).
  static void Add(const std::string& name, AspiAddress address, std::shared_ptr<kelscsi::ScsiDevice> device) {
    Registry& registry = Registry::Instance();
    std::lock_guard<std::mutex> lock(registry.mutex_);
    registry.entries_.push_back(DeviceEntry{name, false, address, std::move(device)});
  }
};

}  // namespace keldev
