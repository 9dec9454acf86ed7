#include "hubflash/hub_tables.h"

#include "common/wformat.h"

namespace hubflash {

void HubList::clear() {
    entries.clear();
    dwHubCount = 0;
    dwUnreachedSides = 0;
}

std::uint8_t ucCalcPositionIndex(std::uint8_t hubDepth, std::uint8_t parentPortCount, std::uint8_t portIndex) {
    return static_cast<std::uint8_t>(hubDepth * parentPortCount + portIndex);
}

std::wstring strFirmwareVersionText(const std::uint8_t* identification) {
    return common::FormatWide(L"%02x%02x%02x%02x%02x%02x", identification[0], identification[1],
                              identification[2], identification[3], identification[4], identification[5]);
}

}  // namespace hubflash
