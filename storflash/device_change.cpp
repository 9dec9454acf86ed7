// The bridge state of CStorFlashDlg: the device notifications it registers, the rescan, and what arrivals
// and removals of device interfaces do to it.
#include <exception>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "common/wformat.h"
#include "os/ui.h"
#include "resources/storflash_ids.h"
#include "storflash/app.h"
#include "storflash/storflash_dlg.h"

namespace storflash {
namespace {

constexpr char kFunction[] = "CStorFlashDlg::OnUSBDeviceChange";
// Device-interface classes whose arrivals and removals the dialog hears of, in the order registered.
constexpr const wchar_t* kNotificationClasses[] = {
    common::usb::GUID_DEVINTERFACE_USB_DEVICE,
    common::usb::GUID_DEVINTERFACE_DISK,
    L"{4D1E55B2-F16F-11CF-88CB-001111000030}",  // HID devices
    L"{AD498944-762F-11D0-8DCB-00C04FC3358C}",  // network adapters
};

// The fields of the kept configuration record that the scan does not fill.
constexpr std::size_t kRecordTailAt = 238;
// Written as little-endian 16-bit values from offset 238, these four fill bytes 238 to 245 and end
// right before the sum at 246; a fifth entry would run into it.
constexpr std::uint16_t kRecordTail[] = {0xFFFF, 2, 0xFFFF, 90};
constexpr std::size_t kRecordSumAt = 246;
constexpr std::size_t kRecordSumFrom = 4;
// Inclusive: the sum covers the 123 bytes 4 to 126, and so none of the tail written from 238 on.
constexpr std::size_t kRecordSumTo = 126;

// Found at a position after the first character, letter case included.
bool ContainsAfterFirst(const std::wstring& text, const std::wstring& part) {
    // Only the first occurrence counts, so a text that starts with the part fails even if the part
    // comes again later. An empty part never matches, so no removal is taken for the bridge's
    // while the VID or PID text is empty.
    const std::size_t at = text.find(part);
    return !part.empty() && at != std::wstring::npos && at > 0;
}

}  // namespace

// Stops at the first class that cannot be registered: the classes before it stay registered, and
// those after it are not tried.
void CStorFlashDlg::vRegisterDeviceNotification() {
    for (const wchar_t* cls : kNotificationClasses) {
        if (!dialog_->registerDeviceNotification(os::GuidOf(cls))) {
            log_.Msg(L"\r\n%S:%d: vRegisterDeviceNotification: RegisterDeviceNotification Fail:%d ",
                     "CStorFlashDlg::vRegisterDeviceNotification", __LINE__, system_.lastError());
            return;
        }
    }
}

// Port state comes from the records marked found, whatever the configuration read returned. With
// several such records the last one wins; with none both members keep their old values, which is
// why vScanUSBPort zeroes them first.
bool CStorFlashDlg::USBGetCfgInfo() {
    try {
        ConfigRecord record;
        record.fill(0xFF);
        const bool found = utility_.Utility_GetConfig(record) == 1;
        for (const DEV_ENTRY& entry : utility_.m_pDevList->Devs) {
            if (entry.m_bFound != 1) continue;
            m_Connection = entry.m_dwConfigurationValue;
            m_PortStatus = entry.m_dwConnectionStatus;
        }
        if (found) {
            // The kept record and the VID and PID texts change only after a successful read, so a
            // scan that finds no bridge leaves them for matching later device names.
            m_ucConfigRecord = record;
            for (std::size_t i = 0; i < std::size(kRecordTail); ++i) {
                common::PutLe16(&m_ucConfigRecord[kRecordTailAt + 2 * i], kRecordTail[i]);
            }
            std::uint32_t sum = 0;
            for (std::size_t i = kRecordSumFrom; i <= kRecordSumTo; ++i) sum += m_ucConfigRecord[i];
            // Only the low eight bits are kept, in a 16-bit field: a sum of 0x1234 is stored as
            // the bytes 34 00.
            common::PutLe16(&m_ucConfigRecord[kRecordSumAt], sum & 0xFF);
            m_csVID = common::FormatWide(L"%x", common::GetLe16(&m_ucConfigRecord[232]));
            m_csPID = common::FormatWide(L"%x", common::GetLe16(&m_ucConfigRecord[234]));
        }
        return found;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: GetCfgInfo:, dwErrorCode %d", "CStorFlashDlg::USBGetCfgInfo", __LINE__,
                 system_.lastError());
        return false;
    }
}

// Returns whether the configuration was read, not whether a bridge is present; that goes to
// m_USBStatus. Combinations that no branch names, such as connection 1 with port status 0, leave
// the status as it was.
bool CStorFlashDlg::vScanUSBPort() {
    try {
        m_Connection = 0;
        m_PortStatus = 0;
        const bool result = USBGetCfgInfo();
        DEV_LIST& list = *utility_.m_pDevList;
        std::size_t i = 0;
        bool found = false;
        // Picks the first record found. With none, i stays 0, which keeps the index used below in
        // range.
        for (std::size_t k = 0; k < kMaxBridges && !found; ++k) {
            if (list.Devs[k].m_bFound == 1) {
                i = k;
                found = true;
            }
        }
        if (m_Connection == 1 && m_PortStatus == 1 && found) {
            m_USBStatus = kUsbPresent;
        } else if (m_Connection == 0) {
            if (m_PortStatus == 0) {
                m_USBStatus = kUsbGone;
                dialog_->setProgressPos(IDC_STORFLASH_PROGRESS, 0);
                list.Devs[i].m_bFound = 0;
            } else if (m_PortStatus == 1 && found && list.Devs[i].m_ucFWWritten == 1) {
                // The firmware was written before the bridge went and came back.
                dialog_->setProgressPos(IDC_STORFLASH_PROGRESS, 100);
            }
        }
        return result;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: vScanUSBPort:, dwErrorCode %d", "CStorFlashDlg::vScanUSBPort", __LINE__,
                 system_.lastError());
        return false;
    }
}

void CStorFlashDlg::OnUSBDeviceChange(const os::DeviceChange& change) {
    try {
        const bool interfaceBroadcast = change.deviceType == os::kDbtDevTypDeviceInterface;
        switch (change.event) {
        case os::kDbtDevNodesChanged:
            // This event starts a rescan only in the state that a matched removal can leave
            // behind: the status set by the removal branch, with connection 0 and port status 1.
            if (m_Connection == 0 && m_PortStatus == 1 && m_USBStatus == kUsbRemovedAfterUpdate) vScanUSBPort();
            log_.Msg(L"\r\n%S:%d: OnUSBDeviceChange(DBT_DEVNODES_CHANGED): wParam %x m_USBStatus=%x , m_PortStatus=%x",
                     kFunction, __LINE__, change.event, m_USBStatus, m_PortStatus);
            break;
        case os::kDbtDeviceArrival:
            if (!interfaceBroadcast) break;
            vScanUSBPort();
            // Set after the scan, because the scan itself may have chosen kUsbGone; an interface
            // arrival ends as present whatever the scan found.
            m_USBStatus = kUsbPresent;
            log_.Msg(L"\r\n%S:%d: (Device Insert..)OnUSBDeviceChange: m_PortStatus=%x, dbcc_name:%s ,m_csVID:[%s], "
                     L"m_csPID:[%s]  ",
                     kFunction, __LINE__, m_PortStatus, change.name, m_csVID, m_csPID);
            break;
        case os::kDbtDeviceRemoveComplete:
            if (!interfaceBroadcast) break;
            // m_Connection still holds the result of the last scan here, so the test has to come
            // before the rescan, which zeroes it.
            if (ContainsAfterFirst(change.name, m_csVID) && ContainsAfterFirst(change.name, m_csPID) &&
                m_Connection == 1) {
                vScanUSBPort();
                // Overrides what the rescan chose, so that a later node change can recognise the
                // removal and scan again.
                m_USBStatus = kUsbRemovedAfterUpdate;
            }
            log_.Msg(L"\r\n%S:%d: (Device Remove..)OnUSBDeviceChange: m_Connection=%x, Vid=[%s], PID=[%s], "
                     L"dbcc_name:%s   ",
                     kFunction, __LINE__, m_Connection, m_csVID, m_csPID, change.name);
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: OnUSBDeviceChange: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
    }
}

}  // namespace storflash
