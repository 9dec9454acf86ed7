/*
 * Builds the table a hub falls back to and hands it out. DefaultConfigTable fills the whole table
 * with 0xFF, lays the fields over that and computes the checksum last. Utility::vSetMConfigInfo
 * copies the result into the hub's list entry and into the shared m_ucConfigTableBuffer, so that
 * both hold the same bytes; one lock guard spans all of its copies.
 */
#include "hubflash/default_config_table.h"

#include <algorithm>
#include <string_view>

#include "common/optional_lock_guard.h"
#include "hubflash/utility.h"

namespace hubflash {
namespace {

constexpr std::size_t kSerialTextOffset = 4;
constexpr std::size_t kManufacturerTextOffset = 24;
constexpr std::size_t kProductTextOffset = 68;
constexpr std::size_t kZeroFieldOffset = 116;
constexpr std::size_t kZeroFieldSize = 16;
constexpr std::size_t kVendorIdOffset = 132;
constexpr std::size_t kProductId30Offset = 134;
constexpr std::size_t kBcdDeviceOffset = 136;
constexpr std::size_t kProductId20Offset = 248;
constexpr std::size_t kTableEndMarkOffset = 254;
constexpr std::size_t kChecksumOffset = 255;
constexpr std::size_t kChecksumFrom = 4;
constexpr std::uint8_t kTableEndMark = 0xAA;
// Selectors 0 and 1 both name the default table; a larger one makes the table invalid.
constexpr std::uint8_t kLastConfigType = 1;

// The caller must leave room for the text and its zero byte, as nothing is checked here: "VLM473x"
// at offset 68 takes bytes 68 to 75.
void PutText(ConfigTable& table, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), table.begin() + offset);
    table[offset + text.size()] = 0;
}

void PutLe16(ConfigTable& table, std::size_t offset, std::uint16_t value) {
    table[offset] = static_cast<std::uint8_t>(value);
    table[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

ConfigTable DefaultConfigTable() {
    ConfigTable table;
    table.fill(0xFF);
    PutText(table, kSerialTextOffset, "123456789ABCDEF");
    PutText(table, kManufacturerTextOffset, "Velmora");
    PutText(table, kProductTextOffset, "VLM473x");
    std::fill_n(table.begin() + kZeroFieldOffset, kZeroFieldSize, 0);
    PutLe16(table, kVendorIdOffset, 0x7408);
    PutLe16(table, kProductId30Offset, 0x3B52);
    PutLe16(table, kBcdDeviceOffset, 0x0100);
    PutLe16(table, kProductId20Offset, 0x2B52);
    table[kTableEndMarkOffset] = kTableEndMark;
    // Comes last because it sums bytes 4 to 254, the end mark included; a field changed after this
    // line would leave the checksum stale.
    table[kChecksumOffset] = ByteSum(table.data() + kChecksumFrom, kChecksumOffset - kChecksumFrom);
    return table;
}

void Utility::vSetMConfigInfo(std::uint8_t hub) {
    constexpr char kFunction[] = "Utility::vSetMConfigInfo";
    HubListEntry* entry = m_HubList.entry(hub);
    if (entry == nullptr) {
        log_.Err(L"\r\n%S:%d: vSetMConfigInfo: ucTargetNumber[%d] is no hub list entry", kFunction, __LINE__, hub);
        return;
    }
    // Workers of several hubs may fall back to the default at once: each builds and copies its table whole.
    common::OptionalLockGuard guard(configTableLock_.get());
    if (m_ucSelectConfigType > kLastConfigType) {
        // Such a table does not match its own checksum: 251 bytes of 0xFF sum to 64005, low byte
        // 0x05, while byte 255 holds 0xFF.
        entry->ucConfigTable.fill(0xFF);
        m_ucConfigTableBuffer.fill(0xFF);
        log_.Msg(L"\r\n%S:%d: InValid Config Table[%d]", kFunction, __LINE__, m_ucSelectConfigType);
        return;
    }
    m_ucDefaultConfigTable = DefaultConfigTable();
    entry->ucConfigTable = m_ucDefaultConfigTable;
    m_ucConfigTableBuffer = m_ucDefaultConfigTable;
}

}  // namespace hubflash
