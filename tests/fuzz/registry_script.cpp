// The simulated registry editor's import: any script, silent or not, ends with one of its two exit
// codes (never an exception) and shows a box only when not silent; a script with the header is always
// imported, and nothing it cannot read keeps a later section's value from being set.
#include <string>

#include "sim/tools/regedit_tool.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/simulated_pc.h"

namespace {

const std::wstring kScript = L"C:\\Data\\import.reg";
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\r\n";
// After a blank line, which ends whatever line the script left continued with a backslash.
constexpr char kProbe[] = "\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fuzz]\r\n\"probe\"=dword:0000002a\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool silent = data[0] & 1;
    const bool withHeader = data[0] & 2;
    os::Bytes script;
    if (withHeader) script.assign(kHeader, kHeader + sizeof kHeader - 1);
    script.insert(script.end(), data + 1, data + size);
    if (withHeader) script.insert(script.end(), kProbe, kProbe + sizeof kProbe - 1);

    tests::SimulatedPc pc;
    pc.putFile(kScript, script);
    const int exitCode = pc.call([&](os::System& system) {
        return sim::RegeditMain(system, std::wstring(silent ? L"/s " : L"") + L"\"" + kScript + L"\"");
    });
    FUZZ_CHECK(exitCode == 0 || exitCode == 1);
    if (withHeader) FUZZ_CHECK(exitCode == 0);
    FUZZ_CHECK(silent == pc.machine.boxes().empty());

    if (withHeader) {
        const auto probe = pc.registryValue(L"SOFTWARE\\Fuzz", L"probe");
        FUZZ_CHECK(probe && probe->type == os::kRegDword && probe->data == (os::Bytes{0x2a, 0, 0, 0}));
    }
    return 0;
}
