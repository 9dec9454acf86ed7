// vRegTarvikPatchSync of CStorFlashDlg: the registry value that "[regEdit]" of "fwupgrade.ini" names,
// written under HKEY_LOCAL_MACHINE after a successful update or a matching version check.
#include <optional>

#include "common/byte_order.h"
#include "common/wide_text.h"
#include "os/registry.h"
#include "storflash/app.h"
#include "storflash/storflash_dlg.h"

namespace storflash {
namespace {

constexpr char kFunction[] = "CStorFlashDlg::vRegTarvikPatchSync";
constexpr wchar_t kDwordType[] = L"REG_DWORD";
// The current value is read into a buffer of this many bytes.
constexpr std::uint32_t kReadBufferBytes = 8192;

// A REG_DWORD's data from its text: decimal digits only, blanks around them allowed, at most 4294967295.
// Anything else has no 32-bit value, and nothing is written for it.
std::optional<std::uint32_t> DwordOf(const std::wstring& text) {
    const std::wstring digits = common::Trim(text);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void CStorFlashDlg::vRegTarvikPatchSync() {
    const common::UpdateSettings& s = utility_.m_Settings;
    os::Registry& registry = system_.registry();
    // Without a key the value would land in the root of the hive: nothing has been asked for.
    if (s.strRegEditSubkey.empty()) {
        log_.Msg(L"\r\n%S:%d: no reg_edit_subkey , nothing written", kFunction, __LINE__);
        return;
    }

    const long opened = registry.openKey(s.strRegEditSubkey);
    if (opened != 0) {
        log_.Msg(L"\r\n%S:%d: RegOpenKeyEx fail, szSubKey=%s, iReturn=%d, dwErrorCode=%d", kFunction, __LINE__,
                 s.strRegEditSubkey, opened, system_.lastError());
        log_.Msg(L"\r\n%S:%d: ......", kFunction, __LINE__);
    } else {
        std::uint32_t type = 0;
        os::Bytes old;
        registry.queryValue(s.strRegEditSubkey, s.strRegEditKeyname, type, old, kReadBufferBytes);
    }

    const bool dword = common::EqualsNoCase(s.strRegEditType, kDwordType);
    os::Bytes data;
    if (dword) {
        const std::optional<std::uint32_t> value = DwordOf(s.strRegEditValue);
        if (!value) {
            log_.Msg(L"\r\n%S:%d: reg_edit_value[%s] is no decimal 32-bit number , nothing written", kFunction, __LINE__,
                     s.strRegEditValue);
            return;
        }
        data.resize(4);
        common::PutLe32(data.data(), *value);
    } else {
        // The text and its terminator, nothing of what the value held before.
        data = common::ToUtf16Le(s.strRegEditValue);
        data.push_back(0);
        data.push_back(0);
    }

    const long created = registry.createKey(s.strRegEditSubkey);
    if (created != 0) {
        log_.Msg(L"\r\n%S:%d: RegCreateKeyEx fail, szSubKey=%s, iReturn=%d, dwErrorCode=%d", kFunction, __LINE__,
                 s.strRegEditSubkey, created, system_.lastError());
        log_.Msg(L"\r\n%S:%d: ......", kFunction, __LINE__);
        return;
    }
    const long set = registry.setValue(s.strRegEditSubkey, s.strRegEditKeyname, dword ? os::kRegDword : os::kRegSz, data);
    if (set != 0) {
        log_.Msg(L"\r\n%S:%d: RegSetValueEx fail, lResult%d, Reg[%s], dwErrorCode%d", kFunction, __LINE__, set,
                 s.strRegEditKeyname, system_.lastError());
        log_.Msg(L"\r\n%S:%d: ......", kFunction, __LINE__);
    }
    registry.flushKey(s.strRegEditSubkey);
}

}  // namespace storflash
