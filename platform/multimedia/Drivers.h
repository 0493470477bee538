// Internal to the multimedia layer: the drivers it has loaded and the device
// ids of each kind across them.
#pragma once

#include "platform/MultimediaDriver.h"

#include <cstdint>

namespace zeva::multimedia {

// Device id of a kind -> the driver that has it and its own index there.
// Counts are asked each time: a card can come and go. False for an id past
// the last device.
bool FindDevice(AMmDeviceKind kind, UINT_PTR id, const AMmDriverTable** table, uint32_t* index);
// Devices of a kind over every loaded driver.
UINT CountDevices(AMmDeviceKind kind);

}  // namespace zeva::multimedia
