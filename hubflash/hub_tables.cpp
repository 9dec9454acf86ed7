/*
 * Empties the hub list and derives position indexes and version texts, the latter two without
 * shared state.
 */
#include "hubflash/hub_tables.h"

#include "common/packaged_image.h"

namespace hubflash {

void HubList::clear() {
    entries.clear();
    dwHubCount = 0;
    dwUnreachedSides = 0;
}

std::uint8_t ucCalcPositionIndex(std::uint8_t hubDepth, std::uint8_t parentPortCount, std::uint8_t portIndex) {
    // Computed as int, then cut to a byte: 2 * 4 + 1 and 1 * 7 + 2 both give 9.
    return static_cast<std::uint8_t>(hubDepth * parentPortCount + portIndex);
}

std::wstring strFirmwareVersionText(const std::uint8_t* identification) {
    return common::FirmwareVersionText(identification);
}

}  // namespace hubflash
