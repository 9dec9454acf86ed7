/*
 * Takes the words after "restart" as patterns, walks the present devices of all classes and sends
 * a property change to those with a matching hardware id. A device that cannot be read or changed
 * is passed over and does not alter the exit code.
 */
#include "sim/tools/devcon_tool.h"

#include <vector>

#include "common/wide_text.h"
#include "os/pnp.h"
#include "sim/adapter/file_store.h"

namespace sim {
namespace {

// Quotes are dropped and do not group: "a b" in quotes still gives the two words a and b.
std::vector<std::wstring> Words(const std::wstring& commandLine) {
    std::vector<std::wstring> words;
    std::wstring word;
    // The blank added at the end flushes the last word.
    for (wchar_t c : commandLine + L" ") {
        if (common::IsBlank(c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else if (c != L'"') {
            word += c;
        }
    }
    return words;
}

// The strings of a multi-string property.
std::vector<std::wstring> Strings(const os::Bytes& data) {
    std::vector<std::wstring> out;
    std::wstring current;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const wchar_t c = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            // An empty string ends the list, so A, 0, B, 0, 0 gives A and B.
            if (current.empty()) break;
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

}  // namespace

int DevconMain(os::System& system, const std::wstring& commandLine) {
    const std::vector<std::wstring> words = Words(commandLine);
    if (words.size() < 2 || !common::EqualsNoCase(words[0], L"restart")) return 1;
    const std::vector<std::wstring> patterns(words.begin() + 1, words.end());

    std::unique_ptr<os::DeviceInfoSet> set = system.pnp().classDevices(nullptr, L"", os::kDigcfPresent | os::kDigcfAllClasses);
    if (!set) return 1;
    os::DeviceInfoElement device;
    for (std::uint32_t i = 0; set->enumDevice(i, device); ++i) {
        std::uint32_t type = 0, required = 0;
        os::Bytes data;
        if (!set->registryProperty(device, os::kSpdrpHardwareId, type, data, 4096, required)) continue;
        bool matches = false;
        for (const std::wstring& id : Strings(data)) {
            // The result is gathered over all ids and patterns before acting, so a device that
            // matches twice is still restarted once.
            for (const std::wstring& pattern : patterns) matches = matches || WildcardMatch(pattern, id);
        }
        if (!matches) continue;
        // The class installer acts on the parameters stored here, so it is called only once they
        // are set.
        if (set->setPropertyChangeParams(device, os::kDicsPropChange, os::kDicsFlagGlobal, 0)) {
            set->callClassInstaller(os::kDifPropertyChange, device);
        }
    }
    return 0;
}

}  // namespace sim
