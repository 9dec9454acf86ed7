// Numbers in scenario files that do not fit where they go are refused with the field named, never
// wrapped, cut or converted with undefined behaviour.
#include <gtest/gtest.h>

#include <string>

#include "os/registry.h"
#include "sim/machine/json_text.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "tests/support/sandbox.h"

namespace {

struct NumberScenario {
    const char* name;
    const char* json;
    const char* message;  // a part of the error
};

class ScenarioNumberTest : public ::testing::TestWithParam<NumberScenario> {};

TEST_P(ScenarioNumberTest, IsRefusedNamingTheField) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("pc"));
    try {
        sim::LoadScenario(machine, sim::ParseJson(GetParam().json, "scenario.json"));
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

#define HUB(extra) R"({"hub_controllers": [{)" extra "}]}"

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ScenarioNumberTest,
    ::testing::Values(
        NumberScenario{"FirmwareSizeBeyondSixtyFourBits",
                       R"({"files":[{"path":"n","firmware":{"version":"121306000201","size":40777777777777779096}}]})",
                       "firmware size: expected a whole number from 0 to 18446744073709551615, found 4.077777777777778e+19"},
        NumberScenario{"FirmwareSizeFraction",
                       R"({"files":[{"path":"n","firmware":{"version":"121306000201","size":4096.5}}]})",
                       "firmware size"},
        NumberScenario{"ButtonDelayHuge", R"({"press_default_button_after_ms": 1e30})",
                       "press_default_button_after_ms: expected a whole number from 0 to 4294967295, found 1e+30"},
        NumberScenario{"ButtonDelayNegative", R"({"press_default_button_after_ms": -1})",
                       "press_default_button_after_ms: expected a whole number from 0 to 4294967295, found -1"},
        NumberScenario{"PlatformIdHuge", R"({"os": {"platform_id": 1e30}})", "os platform_id"},
        NumberScenario{"OsVersionNegative", R"({"os": {"version": "-1.-1"}})", "os version \"-1.-1\" major"},
        NumberScenario{"OsVersionMinorTooBig", R"({"os": {"version": "6.4294967296"}})", "minor"},
        NumberScenario{"DwordHuge",
                       R"({"registry": [{"key": "K", "values": [{"name": "n", "type": "REG_DWORD", "data": 1e30}]}]})",
                       "REG_DWORD data"},
        NumberScenario{"DwordNegative",
                       R"({"registry": [{"key": "K", "values": [{"name": "n", "type": "REG_DWORD", "data": -1}]}]})",
                       "REG_DWORD data"},
        NumberScenario{"FileVersionPartTooBig", R"({"files": [{"path": "C:\\a.sys", "version": "1.0.99999.0"}]})",
                       "file version \"1.0.99999.0\" part: expected a whole number from 0 to 65535, found \"99999\""},
        NumberScenario{"ChipRevisionWraps", HUB(R"("chip_revision": 4294967298)"),
                       "hub controller hub1: chip_revision: expected a whole number from 0 to 4294967295"},
        NumberScenario{"VendorIdWraps", HUB(R"("vendor_id": 4294971956)"), "vendor_id"},
        NumberScenario{"ChipRevisionTextWrapsFromNegative", HUB(R"("chip_revision": "-18446744073709551615")"),
                       "chip_revision: bad number \"-18446744073709551615\""},
        NumberScenario{"ProductIdTextWithSign", HUB(R"("usb3": {"product_id": "+3473"})"), "product_id: bad number"},
        NumberScenario{"HubFirmwareSizeShownAsWritten",
                       HUB(R"("images": [{"firmware": {"size": 99999999999}}, "blank"])"), "found 99999999999"},
        NumberScenario{"TimingHuge", HUB(R"("timing": {"reset_ms": 1e300})"), "reset_ms: expected milliseconds"},
        NumberScenario{"FaultCountNegative", HUB(R"("faults": {"power_loss_after_chunk": -3})"),
                       "power_loss_after_chunk"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef HUB

TEST(ScenarioNumbers, WholeNumbersInAnyNotationAreTaken) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("pc"));
    sim::LoadScenario(machine, sim::ParseJson(R"({"press_default_button_after_ms": 4294967295,
        "os": {"version": "10.0", "platform_id": 2.0},
        "registry": [{"key": "K", "values": [{"name": "n", "type": "REG_DWORD", "data": 4294967295}]}],
        "files": [{"path": "C:\\f.bin", "firmware": {"version": "121306000201", "size": 4.096e3}}]})",
                                              "scenario.json"));
    EXPECT_EQ(machine.pressDefaultButtonAfterMs(), 4294967295u);
    EXPECT_EQ(machine.os().version.major, 10u);
    sim::RegistryValue v;
    ASSERT_EQ(machine.registry().query(L"K", L"n", v), 0);
    EXPECT_EQ(v.data, (os::Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    os::Bytes firmware;
    std::uint32_t error = 0;
    ASSERT_TRUE(machine.files().read(L"C:\\f.bin", firmware, error));
    EXPECT_EQ(firmware.size(), 4096u);
}

}  // namespace
