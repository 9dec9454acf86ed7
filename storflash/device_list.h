// The device list of the bridges found by a scan: a count and 16 records, one per bridge, in the order the
// walk met them. The update addresses a bridge by its record's index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace storflash {

constexpr std::size_t kMaxBridges = 16;
constexpr std::uint8_t kNoPhysicalAddress = 0xFF;

struct DEV_ENTRY {
    std::uint8_t m_ucIndex = 0xFF;
    std::uint8_t m_ucPhysicalAddress = kNoPhysicalAddress;  // n of PHYSICALDRIVE n or CDROM n
    std::wstring m_strPID, m_strVID;                          // four lower-case hexadecimal digits
    std::wstring m_strSerialNumber, m_strManufacturer, m_strProduct;
    std::wstring m_strDeviceID;  // bcdDevice
    std::uint8_t m_ucPortCode = 0xFF;
    std::wstring m_strFWVersion;  // twelve lower-case hexadecimal digits
    std::wstring m_strChipType, m_strChipTypeMinor;
    // The text that chooses this bridge's working-image chip-type code ("010", "001_B0" ...); empty when its
    // chip type could not be read. Unlike the two texts above, a clear empties it: only a bridge read in
    // this scan has images made for it.
    std::wstring fwAndChipType;
    std::wstring m_strUASP;
    std::uint8_t m_ucConfigFlags = 0xFF;
    std::wstring m_strSpeed;
    // Of the last port the walk read while this record was the one to fill.
    std::uint32_t m_dwConfigurationValue = 0;
    std::uint32_t m_dwConnectionStatus = 0;
    std::uint32_t m_bFound = 0;
    std::uint8_t m_ucConfigWritten = 0, m_ucFWWritten = 0, m_ucVersionRead = 0;
    std::uint8_t m_bCDROM = 0;
};

struct DEV_LIST {
    std::uint32_t count = 0;
    std::array<DEV_ENTRY, kMaxBridges> Devs;
};

// Resets every record for a new scan. What an update learnt (found, written) and the device kind stay, so
// that the dialog can tell a bridge that comes back after its update; the chip-type texts stay until the
// next test of a device rewrites them.
void ClearDeviceList(DEV_LIST& list);

}  // namespace storflash
