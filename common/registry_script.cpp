/*
 * Records how a registry value stands and turns that record into script text that brings it back.
 * ReadRegistryValueState has to run before the change, since it tells apart an existing value, a
 * missing value and a missing key. RegistryRestoreSection writes one section for each record, and
 * RegistryScriptFile puts the header and byte-order mark before the joined sections.
 */
#include "common/registry_script.h"

#include "common/wformat.h"
#include "common/wide_text.h"

namespace common {
namespace {

constexpr wchar_t kScriptHeader[] = L"Windows Registry Editor Version 5.00\r\n\r\n";
constexpr wchar_t kLocalMachine[] = L"HKEY_LOCAL_MACHINE\\";
// Values of the settings kept this way are small; a larger one cannot be kept.
constexpr std::uint32_t kLargestValue = 0x10000;

// Backslashes and quotes are escaped, so a\b becomes "a\\b" with its quotes.
std::wstring Quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

std::wstring HexList(const os::Bytes& data) {
    std::wstring out;
    for (std::size_t i = 0; i < data.size(); ++i) out += FormatWide(i == 0 ? L"%02x" : L",%02x", data[i]);
    return out;
}

std::wstring DataText(std::uint32_t type, const os::Bytes& data) {
    // A DWORD whose data is not four bytes long falls through to the hex(4) form, which keeps its
    // bytes as they are.
    if (type == os::kRegDword && data.size() == 4) {
        // Little-endian: bytes 10 00 00 00 give dword:00000010. The top byte is widened to
        // unsigned before its shift, so 0x80 and above cannot run into an int's sign bit.
        return FormatWide(L"dword:%08x", static_cast<std::uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) |
                                             (static_cast<std::uint32_t>(data[3]) << 24));
    }
    if (type == os::kRegBinary) return L"hex:" + HexList(data);
    return FormatWide(L"hex(%x):", type) + HexList(data);
}

// The key one level up; empty at the top.
std::wstring Parent(const std::wstring& key) {
    const std::size_t slash = key.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : key.substr(0, slash);
}

}  // namespace

std::optional<RegistryValueState> ReadRegistryValueState(os::Registry& registry, const std::wstring& key,
                                                         const std::wstring& valueName) {
    RegistryValueState state;
    // A key named with a trailing backslash is the key without it.
    state.key = key.substr(0, key.find_last_not_of(L'\\') + 1);
    state.valueName = valueName;
    const long opened = registry.openKey(state.key);
    if (opened == static_cast<long>(os::kErrorFileNotFound)) {
        state.kind = RegistryValueState::Kind::MissingKey;
        state.missingKey = state.key;
        // Climbs until a key opens. For A\B\C with only A present, missingKey goes from A\B\C to
        // A\B and stays there, so removing it also removes C.
        for (std::wstring up = Parent(state.key); !up.empty(); up = Parent(up)) {
            const long status = registry.openKey(up);
            if (status == 0) break;
            // Any other failure leaves unknown whether this key exists, and a wrong guess could
            // delete a key that was there before.
            if (status != static_cast<long>(os::kErrorFileNotFound)) return std::nullopt;
            state.missingKey = up;
        }
        return state;
    }
    if (opened != 0) return std::nullopt;
    const long queried = registry.queryValue(state.key, valueName, state.type, state.data, kLargestValue);
    if (queried == static_cast<long>(os::kErrorFileNotFound)) {
        state.kind = RegistryValueState::Kind::MissingValue;
        state.data.clear();
        return state;
    }
    if (queried != 0) return std::nullopt;
    state.kind = RegistryValueState::Kind::Value;
    return state;
}

std::wstring RegistryRestoreSection(const RegistryValueState& state) {
    if (state.kind == RegistryValueState::Kind::MissingKey) {
        // A minus sign before the key name deletes the key with everything below it.
        return L"[-" + std::wstring(kLocalMachine) + state.missingKey + L"]\r\n\r\n";
    }
    // A script writes a key's unnamed default value as @, without quotes.
    const std::wstring name = state.valueName.empty() ? L"@" : Quoted(state.valueName);
    // A bare minus sign as data deletes the value and leaves its key.
    const std::wstring data =
        state.kind == RegistryValueState::Kind::MissingValue ? L"-" : DataText(state.type, state.data);
    return L"[" + std::wstring(kLocalMachine) + state.key + L"]\r\n" + name + L"=" + data + L"\r\n\r\n";
}

os::Bytes RegistryScriptFile(const std::wstring& sections) {
    // The UTF-16LE byte-order mark.
    os::Bytes script = {0xFF, 0xFE};
    const std::vector<std::uint8_t> units = ToUtf16Le(kScriptHeader + sections);
    script.insert(script.end(), units.begin(), units.end());
    return script;
}

}  // namespace common
