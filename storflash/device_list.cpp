/*
 * Resets each record by building one with the struct's defaults and copying over the few fields
 * that outlive a scan, so a field added to DEV_ENTRY is cleared unless it is copied here too.
 */
#include "storflash/device_list.h"

namespace storflash {

void ClearDeviceList(DEV_LIST& list) {
    for (DEV_ENTRY& entry : list.Devs) {
        DEV_ENTRY cleared;
        cleared.m_bFound = entry.m_bFound;
        cleared.m_ucConfigWritten = entry.m_ucConfigWritten;
        cleared.m_ucFWWritten = entry.m_ucFWWritten;
        cleared.m_bCDROM = entry.m_bCDROM;
        cleared.m_strChipType = entry.m_strChipType;
        cleared.m_strChipTypeMinor = entry.m_strChipTypeMinor;
        entry = cleared;
    }
    list.count = 0;
}

}  // namespace storflash
