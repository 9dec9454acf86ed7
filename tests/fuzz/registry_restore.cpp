// Registry values kept for their restore, of any type and data, under names of any printable text (quotes,
// backslashes, "=", brackets): the script written for a value, imported by the simulated registry editor,
// sets the very same value again, and a value's state read back from the registry is what was stored.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>

#include "common/registry_script.h"
#include "sim/tools/regedit_tool.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/simulated_pc.h"

namespace {

const std::wstring kScript = L"C:\\Data\\restore.reg";
constexpr std::size_t kLargestData = 600;

// Printable text as a script line can hold it (a line ends at CR or LF); a key part holds no backslash.
std::wstring Printable(FuzzedDataProvider& input, std::size_t longest, bool keyPart) {
    std::wstring text;
    for (const char c : input.ConsumeRandomLengthString(longest)) {
        const auto unit = static_cast<wchar_t>(0x20 + static_cast<unsigned char>(c) % 0x5F);
        if (!(keyPart && unit == L'\\')) text.push_back(unit);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto type = input.ConsumeIntegral<std::uint32_t>();
    const std::wstring leaf = Printable(input, 32, true);
    const std::wstring name = Printable(input, 32, false);
    const os::Bytes value = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kLargestData));
    // Leading and trailing blanks of a key name are not kept by the editor's section line.
    const std::wstring key = L"SOFTWARE\\Velmora\\" + (leaf.empty() || leaf.front() == L' ' || leaf.back() == L' ' ? L"k" + leaf + L"k" : leaf);

    tests::SimulatedPc kept;
    std::optional<common::RegistryValueState> state;
    bool set = false;
    kept.run([&](os::System& system) {
        FUZZ_CHECK(system.registry().createKey(key) == 0);
        set = system.registry().setValue(key, name, type, value) == 0;
        if (set) state = common::ReadRegistryValueState(system.registry(), key, name);
    });
    if (!set) return 0;
    FUZZ_CHECK(state && state->kind == common::RegistryValueState::Kind::Value);
    FUZZ_CHECK(state->type == type && state->data == value && state->key == key && state->valueName == name);

    tests::SimulatedPc restored;
    restored.putFile(kScript, common::RegistryScriptFile(common::RegistryRestoreSection(*state)));
    FUZZ_CHECK(restored.call([&](os::System& system) { return sim::RegeditMain(system, L"/s \"" + kScript + L"\""); }) == 0);
    const auto again = restored.registryValue(key, name);
    FUZZ_CHECK(again && again->type == type && again->data == value);
    return 0;
}
