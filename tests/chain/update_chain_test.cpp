// The whole chain as it ships, on the second demo machine: StorFlash "/S /E:<version>" writes and starts
// HubSetup, which installs the filter driver, switches the maker's hubs' power saving off, runs HubFlash,
// cleans up and removes the driver; StorFlash then compares its bridge's version. Afterwards every hub and
// the bridge run the new versions, and the machine's registry and files are as they were except for what
// the update is meant to leave behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/wide_text.h"
#include "sim/report/bridge_run_report.h"
#include "sim/adapter/registry_store.h"
#include "sim/report/run_report.h"
#include "sim/scenarios/scenario.h"
#include "sim/adapter/sim_process.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr wchar_t kCommandLine[] = L"/S /E:130509034501";
// The version of the package HubSetup carries in the simulated PC, and the bridge's.
constexpr char kHubVersion[] = "130509030201";
constexpr char kBridgeVersion[] = "130509034501";

// Every registry key as "KEY|" and every value as "KEY|NAME" (as the store files them), with its type and
// data.
std::map<std::wstring, std::pair<std::uint32_t, os::Bytes>> Registry(const sim::Machine& machine) {
    std::map<std::wstring, std::pair<std::uint32_t, os::Bytes>> all;
    for (const auto& [id, key] : machine.registry().keys()) {
        all[id + L"|"] = {};
        for (const auto& [name, value] : key.values) all[id + L"|" + name] = {value.type, value.data};
    }
    return all;
}

// Every file and folder of the machine's drives, by upper-cased Windows path, with its content.
std::map<std::wstring, std::string> Files(const sim::Machine& machine) {
    std::map<std::wstring, std::string> all;
    const fs::path root = machine.files().root();
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::wstring relative = entry.path().lexically_relative(root).wstring();
        std::wstring path = common::UpperCase(relative.substr(0, 1) + L":" + relative.substr(1));
        for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
        if (entry.is_directory()) {
            all[path] = "<folder>";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            all[path] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return all;
}

template <class Map>
std::set<std::wstring> Differing(const Map& before, const Map& after) {
    std::set<std::wstring> names;
    for (const auto& [name, value] : before) {
        if (!after.count(name) || after.at(name) != value) names.insert(name);
    }
    for (const auto& [name, value] : after) {
        if (!before.count(name)) names.insert(name);
    }
    return names;
}

std::wstring Id(const std::wstring& key, const std::wstring& name) {
    return sim::RegistryStore::KeyId(key) + L"|" + common::UpperCase(name);
}

std::string Text(const os::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The chain on the demo PC as it is (32-bit Windows 7), and on the same PC with 64-bit Windows, where the
// installer runs under WOW64: it switches file-system redirection off to check and place the 64-bit driver
// in the native drivers folder, its setup API (run by the 32-bit rundll32, redirection on) copies the
// 32-bit driver into SysWOW64\drivers, and the device console tool it unpacks restarts the devices.
struct ChainCase {
    const char* name;
    bool wow64;
};

class UpdateChainTest : public ::testing::TestWithParam<ChainCase> {
protected:
    UpdateChainTest() {
        sim::RegisterPrograms(machine);
        json scenario = json::parse(sim::ChainDemoScenarioText());
        scenario["os"]["wow64"] = GetParam().wow64;
        sim::LoadScenario(machine, scenario);
    }

    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

TEST_P(UpdateChainTest, EveryHubAndTheBridgeEndAtTheNewVersionsAndTheMachineAsItWas) {
    const auto registryBefore = Registry(machine);
    const auto filesBefore = Files(machine);
    const sim::RunRecord record = sim::RunRecord::Before(machine, L"StorFlash", kCommandLine);
    const sim::BridgeRunRecord bridgeRecord = sim::BridgeRunRecord::Before(machine);

    const auto result = machine.run(L"StorFlash", kCommandLine);
    const json report = record.report(machine, result, 0);
    const json bridges = bridgeRecord.report(machine).at("bridges");

    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(machine.boxes().empty());
    ASSERT_EQ(report.at("hub_controllers").size(), 2u);
    for (const json& hub : report.at("hub_controllers")) {
        EXPECT_EQ(hub.at("running_version"), kHubVersion) << hub.at("id");
        EXPECT_TRUE(hub.at("on_bus")) << hub.at("id");
    }
    ASSERT_EQ(bridges.size(), 1u);
    EXPECT_EQ(bridges[0].at("running_version"), kBridgeVersion);
    // HubFlash ended with 0 and the driver went the way it came: HubSetup passes that on, StorFlash does not
    // read it; StorFlash's own 0 says the bridge runs the version given after /E:.
    std::map<std::wstring, int> exitCodes;
    for (const auto& process : machine.processes()) exitCodes[common::UpperCase(process->moduleName)] = process->exitCode;
    EXPECT_EQ(exitCodes[L"473.EXE"], 0);
    EXPECT_EQ(exitCodes[L"HUBFLASH.EXE"], 0);

    // What the update is meant to leave behind in the registry:
    //  - the power setting of each side of each of the maker's hubs, switched off by HubSetup before the
    //    update (HubFlash switches it on at its end and then restores what it found, which is "off");
    //  - what uninstalling the driver by its INF leaves: the uninstall INF only takes the filter's name out
    //    of the classes' UpperFilters, so each of the three class keys keeps an UpperFilters value (now
    //    empty where it was created), and the driver's service key stays.
    std::set<std::wstring> meant;
    for (const wchar_t* side : {L"VID_7408&PID_3473", L"VID_7408&PID_2473"}) {
        for (const sim::DevNode* node : machine.pnp().presentNodes()) {
            const std::wstring& id = node->spec.instanceId;
            if (id.rfind(std::wstring(L"USB\\") + side + L"\\", 0) != 0) continue;
            const std::wstring key = L"SYSTEM\\CurrentControlSet\\Enum\\" + id + L"\\Device Parameters";
            meant.insert(Id(key, L""));
            meant.insert(Id(key, L"EnableSelectiveSuspend"));
            sim::RegistryValue value;
            ASSERT_EQ(machine.registry().query(key, L"EnableSelectiveSuspend", value), 0) << common::ToLatin1(key);
            EXPECT_EQ(value.data, sim::RegistryStore::Dword(0)) << common::ToLatin1(key);
        }
    }
    EXPECT_EQ(meant.size(), 8u) << "two sides of two hubs";
    for (const wchar_t* guid : {L"{36FC9E60-C465-11CF-8056-444553540000}", L"{EEC5AD98-8080-425F-922A-DABF3DE3F69A}",
                                L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}"}) {
        const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Class\\") + guid;
        meant.insert(Id(key, L""));
        meant.insert(Id(key, L"UpperFilters"));
        sim::RegistryValue value;
        ASSERT_EQ(machine.registry().query(key, L"UpperFilters", value), 0) << common::ToLatin1(key);
        EXPECT_EQ(common::UpperCase(common::FromUtf16Le(value.data.data(), value.data.size(), false))
                      .find(L"VLMRFILTER"),
                  std::wstring::npos)
            << "the filter is no longer registered";
    }
    // The service key (and the key of all services above it, which a real Windows always has).
    meant.insert(Id(L"SYSTEM\\CurrentControlSet\\Services", L""));
    std::set<std::wstring> service;
    for (const auto& name : Differing(registryBefore, Registry(machine))) {
        if (name.rfind(sim::RegistryStore::KeyId(L"SYSTEM\\CurrentControlSet\\Services\\VLMRFilter"), 0) == 0) {
            service.insert(name);
        } else {
            EXPECT_TRUE(meant.count(name)) << "changed: " << common::ToLatin1(name);
        }
    }
    EXPECT_FALSE(service.empty()) << "the service key stays";

    // And in the files: the hidden "473.exe" that StorFlash wrote stays in its folder, and so does the
    // driver file (the uninstall INF does not delete it), under WOW64 also the 32-bit one the setup API
    // copied. Nothing of HubSetup's working folder is left.
    std::set<std::wstring> meantFiles{L"C:\\VELMORA\\473.EXE", L"C:\\WINDOWS\\SYSTEM32\\DRIVERS\\VLMRUFDRIVER.SYS"};
    if (GetParam().wow64) meantFiles.insert(L"C:\\WINDOWS\\SYSWOW64\\DRIVERS\\VLMRUFDRIVER.SYS");
    for (const auto& path : Differing(filesBefore, Files(machine))) {
        EXPECT_TRUE(meantFiles.count(path)) << "changed: " << common::ToLatin1(path);
    }
    EXPECT_TRUE(machine.files().hidden(L"C:\\Velmora\\473.exe"));
    EXPECT_TRUE(machine.files().exists(L"C:\\Windows\\System32\\drivers\\vlmrufdriver.sys"));
    EXPECT_FALSE(machine.files().exists(L"C:\\Users\\User\\AppData\\Local\\Temp\\VLM473xFW"));

    // The driver in the native folder is the one made for the machine's processor; the 64-bit device
    // console tool restarted devices only where the programs cannot (and nothing of it stays).
    os::Bytes driver;
    std::uint32_t error = 0;
    ASSERT_TRUE(machine.files().read(L"C:\\Windows\\System32\\drivers\\vlmrufdriver.sys", driver, error));
    EXPECT_NE(Text(driver).find(GetParam().wow64 ? "for x64" : "for x86"), std::string::npos) << Text(driver);
    if (GetParam().wow64) {
        ASSERT_TRUE(machine.files().read(L"C:\\Windows\\SysWOW64\\drivers\\vlmrufdriver.sys", driver, error));
        EXPECT_NE(Text(driver).find("for x86"), std::string::npos) << Text(driver);
    }
    EXPECT_EQ(exitCodes.count(L"DEVCONAMD64.EXE") != 0, GetParam().wow64);
    for (const auto& process : machine.processes()) {
        if (common::EqualsNoCase(process->moduleName, L"HubSetup.exe") || common::EqualsNoCase(process->moduleName, L"473.exe")) {
            ASSERT_TRUE(process->process);
            EXPECT_FALSE(process->process->redirectionDisabled()) << "redirection back on at the installer's end";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, UpdateChainTest,
                         ::testing::Values(ChainCase{"Windows7", false}, ChainCase{"Windows7On64Bit", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
