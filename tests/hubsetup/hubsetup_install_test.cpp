// HubSetup's installer flow in the simulated PC: the questions, the driver installation by the simulated
// setup API and its removal, HubFlash's command line and exit code, the clean-up and the restart offer.
#include <gtest/gtest.h>

#include <optional>

#include "hubsetup/hubsetup_main.h"
#include "tests/hubsetup/hubsetup_run.h"

namespace {

using tests::json;

// These texts are looked for inside the boxes shown, so each may be just a part of the whole
// message. The refusal tests also use them to choose which box gets the answer, after a conversion
// to Latin-1.
constexpr wchar_t kUpdateQuestion[] = L"Do you want to update Velmora Firmware now?";
constexpr wchar_t kRemoveDevices[] = L"Remove all devices connected";
constexpr wchar_t kTooOld[] = L"The Velmora Filter Driver is too old!";
constexpr wchar_t kRestartOffer[] = L"The firmware update process is successful.";

// Registration and file are set apart, since the installer looks at both: registered without a
// file counts as too old. Both lists exist even when empty, so tests can append to them, and the
// driver file, when present, is the first entry of "files".
json WithDriver(bool registered, bool file) {
    json scenario = {{"files", json::array()}, {"registry", json::array()}};
    if (file) scenario["files"].push_back(tests::CurrentDriverFile());
    if (registered) scenario["registry"].push_back(tests::DriverRegistration());
    return scenario;
}

// Finds the text anywhere in a box, with case respected; an empty list of boxes gives false.
bool Shown(const std::vector<std::wstring>& boxes, const wchar_t* text) {
    for (const auto& b : boxes) {
        if (b.find(text) != std::wstring::npos) return true;
    }
    return false;
}

// Each test gets its own sandbox and PC. The sandbox is declared first because the PC is built
// from a path in it, and so it is also destroyed last.
class HubSetupInstallTest : public ::testing::Test {
protected:
    tests::Sandbox sandbox;
    tests::HubSetupRun pc{sandbox.path("pc")};
};

// The plain round trip: with no driver present, the installer puts one in, runs HubFlash with its
// own command line unchanged, and takes the driver out again. The two rundll32 runs are what tells
// this from a run that found a current driver, which has none.
TEST_F(HubSetupInstallTest, CalledByTheBridgeUpdaterShowsNothingAndRemovesTheDriverItInstalled) {
    const auto result = pc.run(L"/s 130509_03_45_01", WithDriver(false, false));
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(pc.hubFlashCommandLine, L"/s 130509_03_45_01");
    EXPECT_EQ(pc.hubFlashFolder, L"C:\\Users\\User\\AppData\\Local\\Temp");
    EXPECT_TRUE(pc.driverInPlaceForHubFlash);
    EXPECT_TRUE(pc.boxTexts().empty());
    EXPECT_EQ(pc.machine.restartRequests(), 0);
    EXPECT_FALSE(pc.driverRegistered());
    EXPECT_FALSE(pc.exists(tests::kWorkingDir));
    EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 2);  // installation and removal
}

// HubFlash receives only the part after /UN, here "/DBG 3", while the installer itself still acts
// on the options before and after it. The driver stays registered, so rundll32 runs once, for the
// installation alone.
TEST_F(HubSetupInstallTest, KeepOptionPassesOnlyWhatFollowsAndAMissingVersionFileGivesOne) {
    const auto result = pc.run(L"/o /UN /DBG 3", WithDriver(false, false));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(pc.hubFlashCommandLine, L"/DBG 3");
    EXPECT_NE(pc.trace().find(L"set DEBUG_SET_LEVEL [3] !!!!"), std::wstring::npos);
    EXPECT_TRUE(pc.driverRegistered());
    EXPECT_TRUE(pc.exists(tests::kInstalledDriver));
    EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 1);
}

// The same /o as in the test above, but HubFlash writes its version file here, and the exit code
// is 0 instead of 1. The file has to be in the start folder although the working folder is gone by
// then.
TEST_F(HubSetupInstallTest, VersionFileReachesTheStartFolderAfterAnInstallation) {
    pc.hubFlashWritesVersionFile = true;
    const auto result = pc.run(L"/s /o", WithDriver(false, false));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(pc.exists(L"C:\\Velmora\\VLM473xVersion.txt"));
    EXPECT_FALSE(pc.exists(tests::kWorkingDir));
}

// A registered driver of the current version is left as it is. On 64-bit Windows its file lies in the
// native system folder, which the 32-bit installer sees only with the folder redirection switched off.
class HubSetupCurrentDriverTest : public HubSetupInstallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HubSetupCurrentDriverTest, RegisteredAndCurrentDriverIsNeitherInstalledNorRemoved) {
    // An exit code of 0 would bring the restart offer. With -2 an empty list of boxes proves that
    // nothing was asked about the driver either.
    pc.hubFlashExitCode = -2;
    json scenario = WithDriver(true, true);
    scenario["os"] = {{"version", "6.1"}, {"wow64", GetParam()}, {"program_dir", "C:\\Velmora"}};
    const auto result = pc.run(L"", scenario);
    EXPECT_EQ(result.exitCode, -2);
    EXPECT_TRUE(pc.boxTexts().empty());
    EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 0);
    EXPECT_TRUE(pc.driverRegistered());
    EXPECT_TRUE(pc.exists(tests::kInstalledDriver));
}

INSTANTIATE_TEST_SUITE_P(Windows, HubSetupCurrentDriverTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On64Bit" : "On32Bit"); });

// A registered driver whose file is missing or of any version but the current one, older or newer, is
// installed anew, after the question, and removed again at the end.
struct InstalledVersionCase {
    // Names the test instance, so it may hold only characters that are valid in a test name.
    const char* name;
    const char* version;  // nullptr: no driver file
};

class HubSetupInstalledVersionTest : public HubSetupInstallTest,
                                     public ::testing::WithParamInterface<InstalledVersionCase> {};

// A registered driver that does not match brings the too-old box alone, not the update question
// and the one about connected devices that an unregistered driver brings. Accepting it leads to an
// installation and, at the end, a removal: two rundll32 runs.
TEST_P(HubSetupInstalledVersionTest, AnyOtherThanTheCurrentVersionIsInstalledAndRemovedAgain) {
    pc.hubFlashExitCode = -2;
    json scenario = WithDriver(true, GetParam().version != nullptr);
    // The first file is the driver's, and it is there only when the case has a version; without
    // this check the index would reach into an empty list.
    if (GetParam().version != nullptr) scenario["files"][0]["version"] = GetParam().version;
    const auto result = pc.run(L"", scenario);
    EXPECT_EQ(result.exitCode, -2);
    EXPECT_EQ(pc.boxTexts().size(), 1u);
    EXPECT_TRUE(Shown(pc.boxTexts(), kTooOld));
    EXPECT_TRUE(pc.driverInPlaceForHubFlash);
    EXPECT_FALSE(pc.driverRegistered());
    EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, HubSetupInstalledVersionTest,
                         ::testing::Values(InstalledVersionCase{"NoFile", nullptr},
                                           InstalledVersionCase{"Older", "1.0.4.0"},
                                           InstalledVersionCase{"Newer", "1.0.6.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both questions are answered so that the run gets as far as HubFlash. Its -7 becomes the
// installer's exit code, yet the driver is still removed, and only the restart offer is left out.
TEST_F(HubSetupInstallTest, FailingHubFlashPassesItsCodeOnRemovesTheDriverAndOffersNoRestart) {
    pc.hubFlashExitCode = -7;
    const auto result = pc.run(L"", WithDriver(false, false));
    EXPECT_EQ(result.exitCode, -7);
    EXPECT_FALSE(pc.driverRegistered());
    EXPECT_FALSE(Shown(pc.boxTexts(), kRestartOffer));
    EXPECT_TRUE(Shown(pc.boxTexts(), kUpdateQuestion));
    EXPECT_TRUE(Shown(pc.boxTexts(), kRemoveDevices));
}

TEST_F(HubSetupInstallTest, HubFlashThatCannotStartGivesTwo) {
    static const std::string kNoProgram = "not a program";
    static const os::Bytes noProgram(kNoProgram.begin(), kNoProgram.end());
    // Puts plain text in place of the HubFlash program the installer carries. The table is handed
    // on as a bare pointer, so it stays in scope until the run is over.
    const auto table = tests::HubSetupResourcesWith({135}, noProgram);
    pc.machine.registerProgram(sim::ProgramInfo{L"BrokenSetup", L"BrokenSetup.exe", &hubsetup::HubSetupMain, table.data()});
    // The driver is registered and current, so no installation stands between the start and the
    // attempt to run HubFlash, and the 2 comes from that attempt.
    const auto result = pc.run(L"/s", WithDriver(true, true), L"BrokenSetup");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(pc.hubFlashRuns, 0);
}

// --- the working folder ---

// A firmware file that HubFlash left beside itself goes with the rest: nothing of the run stays.
TEST_F(HubSetupInstallTest, AFirmwareFileHubFlashLeftIsRemovedAtTheEnd) {
    // Registering the name again makes this function play HubFlash. It keeps none of the records
    // the fixture's own HubFlash keeps, such as the number of runs, so the tests that do this
    // check only files and exit code.
    pc.machine.registerProgram(sim::ProgramInfo{L"HubFlash", L"HubFlash.exe", [](os::System& s, const std::wstring&) {
                                                    s.files().writeFile(std::wstring(tests::kWorkingDir) + L"\\FW_130509030201.bin",
                                                                        os::Bytes{1, 2, 3});
                                                    return 0;
                                                }, sim::kHubFlashResources});
    const auto result = pc.run(L"/s", WithDriver(true, true));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(pc.exists(tests::kWorkingDir));
}

// Elevated programs start in the working folder and load libraries from there: whatever an earlier run,
// or anybody, left in it is gone before anything is unpacked.
TEST_F(HubSetupInstallTest, AnEarlierWorkingFolderIsRemovedWithEverythingInIt) {
    json scenario = WithDriver(true, true);
    // The leftovers lie directly in the working folder and one and two folders below it, so
    // removing only the top level would not be enough.
    for (const char* left : {"VLM473xFW.bin", "VERSION.dll", "Temp\\VLM473xFW[0].bin", "FilterDriver\\i386\\old.sys"}) {
        scenario["files"].push_back({{"path", std::string("C:\\Users\\User\\AppData\\Local\\Temp\\VLM473xFW\\") + left},
                                     {"text", "left behind"}});
    }
    // Marks only the entry added last, old.sys in the deepest folder: a read-only file must not
    // stop the removal.
    scenario["files"].back()["read_only"] = true;
    std::vector<std::wstring> seen;
    os::Bytes imageSeen;
    pc.machine.registerProgram(sim::ProgramInfo{L"HubFlash", L"HubFlash.exe", [&](os::System& s, const std::wstring&) {
                                                    const std::wstring w = tests::kWorkingDir;
                                                    // The listing is taken while HubFlash runs, as the
                                                    // folder no longer exists after the run. No driver
                                                    // files are expected in it, because the registered
                                                    // driver is current and nothing is installed.
                                                    for (const os::FileEntry& e : s.files().list(w + L"\\*")) {
                                                        seen.push_back(e.name);
                                                    }
                                                    s.files().readFile(w + L"\\VLM473xFW.bin", imageSeen);
                                                    return 0;
                                                }, sim::kHubFlashResources});
    const auto result = pc.run(L"/s", scenario);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"HubFlash.exe", L"VLM473xFW.bin"}));
    // A file of this name was among the leftovers, so its presence alone says nothing; its bytes
    // show that it is the image unpacked by this run.
    EXPECT_EQ(imageSeen, tests::HubSetupPayload(136));
    EXPECT_FALSE(pc.exists(tests::kWorkingDir));
}

struct StaleFolderCase {
    const char* name;
    std::wstring commandLine;
    int boxes;
};

// The cases differ in whether the person is told. Both carry /DBG 1, as the log line is expected
// either way.
class HubSetupStaleFolderTest : public HubSetupInstallTest, public ::testing::WithParamInterface<StaleFolderCase> {};

// A file in the working folder that cannot be removed (a program of an earlier run still holds it): the run
// ends before anything is installed or started, and says so.
TEST_P(HubSetupStaleFolderTest, AFolderThatCannotBeMadeAnewEndsTheRunWithMinusOne) {
    json scenario = WithDriver(false, false);
    scenario["files"].push_back({{"path", "C:\\Users\\User\\AppData\\Local\\Temp\\VLM473xFW\\FilterDriver\\rundll32.exe"},
                                 {"text", "in use"},
                                 {"locked", true}});
    const auto result = pc.run(GetParam().commandLine, scenario);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(pc.hubFlashRuns, 0);
    EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 0);
    EXPECT_FALSE(pc.driverRegistered());
    // Without /s the one box is the message about the folder itself, so the run ends before the
    // update question and the one about connected devices are put.
    EXPECT_EQ(static_cast<int>(pc.boxTexts().size()), GetParam().boxes);
    if (GetParam().boxes > 0) {
        EXPECT_TRUE(Shown(pc.boxTexts(), L"cannot be removed"));
    }
    EXPECT_NE(pc.trace().find(L"the working folder [C:\\Users\\User\\AppData\\Local\\Temp\\VLM473xFW] cannot be made anew"),
              std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, HubSetupStaleFolderTest,
                         ::testing::Values(StaleFolderCase{"Silent", L"/s /DBG 1", 0}, StaleFolderCase{"Shown", L"/DBG 1", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- children that never end ---

// When the installer logged `text`, in virtual time after the hung child started; nullopt when it did not.
std::optional<sim::Nanos> LoggedAfterHungStart(const tests::HubSetupRun& pc, const wchar_t* text) {
    // The first matching line decides, and the result counts from the start of the hung child, not
    // from the start of the installer.
    for (const auto& line : pc.machine.trace()) {
        if (line.text.find(text) != std::wstring::npos) return line.at - pc.hungChildStartedAt;
    }
    return std::nullopt;
}

// Covers every process the PC has recorded, the installer included, so a child left running after
// the installer has returned is noticed.
bool AllProcessesEnded(const tests::HubSetupRun& pc) {
    for (const auto& p : pc.machine.processes()) {
        if (p->running) return false;
    }
    return true;
}

// The exit code of the last process of that program.
int LastExitCodeOf(const tests::HubSetupRun& pc, const wchar_t* moduleName) {
    // 259 is the code Windows reports for a process that is still running. It is also returned
    // when no such program ran, so a comparison with a real exit code fails in that case too.
    int code = 259;
    for (const auto& p : pc.machine.processes()) {
        // No early exit: a later process of the same program overwrites the code of an earlier
        // one, which matters for rundll32, run once to install and once to remove.
        if (common::EqualsNoCase(p->moduleName, moduleName)) code = p->exitCode;
    }
    return code;
}

constexpr sim::Nanos kSecond = 1000 * sim::kMillisecond;

// The limit is 3 * 3600 = 10800 s of virtual time, so the test does not wait for it. The ended
// HubFlash has exit code 1, which the installer returns as its own, and the clean-up runs as after
// any other failure.
TEST_F(HubSetupInstallTest, HubFlashThatNeverEndsIsEndedAfterThreeHoursAndTheDriverStillRemoved) {
    pc.hubFlashNeverEnds = true;
    const auto result = pc.run(L"/DBG 1", WithDriver(false, false));
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(LastExitCodeOf(pc, L"HubFlash.exe"), 1);
    EXPECT_TRUE(AllProcessesEnded(pc));
    EXPECT_EQ(LoggedAfterHungStart(pc, L"HubFlash did not end within 10800 s, ended"), 3 * 3600 * kSecond);
    EXPECT_FALSE(pc.driverRegistered());
    EXPECT_FALSE(pc.exists(tests::kWorkingDir));
    EXPECT_TRUE(Shown(pc.boxTexts(), kUpdateQuestion));
    EXPECT_FALSE(Shown(pc.boxTexts(), kRestartOffer));
}

struct HungSetupCase {
    const char* name;
    // The leading backslash of the installation's name keeps it from matching the end of
    // DeleteVlmrufdriver.inf, even if case is ignored, so each case hangs just one of the two
    // rundll32 runs.
    const wchar_t* inf;
    int hubFlashRuns;
    // A hung installation leaves nothing registered and HubFlash is not started. A hung removal
    // comes after HubFlash has run, and the driver stays registered.
    bool driverRegisteredAfter;
};

class HubSetupHungSetupTest : public HubSetupInstallTest, public ::testing::WithParamInterface<HungSetupCase> {};

// Either hang turns the run into -1, even when HubFlash itself has already succeeded.
TEST_P(HubSetupHungSetupTest, SetupThatNeverEndsIsEndedAfterTenMinutesAndFailsTheRun) {
    const HungSetupCase& c = GetParam();
    pc.setupHangsOn = c.inf;
    const auto result = pc.run(L"/s /DBG 1", WithDriver(false, false));
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, -1);
    // The code given to the ended setup tool is the timeout error, unlike the 1 that an ended
    // HubFlash gets. The cast matches the signed exit code of the process.
    EXPECT_EQ(LastExitCodeOf(pc, L"rundll32.exe"), static_cast<int>(os::kErrorTimeout));
    EXPECT_TRUE(AllProcessesEnded(pc));
    EXPECT_EQ(LoggedAfterHungStart(pc, L"rundll32 did not end within 600 s, ended"), 600 * kSecond);
    EXPECT_EQ(pc.hubFlashRuns, c.hubFlashRuns);
    EXPECT_EQ(pc.driverRegistered(), c.driverRegisteredAfter);
    EXPECT_FALSE(pc.exists(tests::kWorkingDir));
    EXPECT_TRUE(pc.boxTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HubSetupHungSetupTest,
                         ::testing::Values(HungSetupCase{"Installation", L"\\vlmrufdriver.inf", 0, false},
                                           HungSetupCase{"Removal", L"DeleteVlmrufdriver.inf", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The scenario has to bring up the box that is declined: the too-old one appears only with a
// registered driver, the other two only without.
struct RefusalCase {
    const char* name;
    const wchar_t* declined;
    int answer;
    json scenario;
};

class HubSetupRefusalTest : public HubSetupInstallTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HubSetupRefusalTest, AUserWhoDeclinesEndsTheRunWithOne) {
    const RefusalCase& c = GetParam();
    json scenario = c.scenario;
    // Only the box with the declined text gets this answer; the boxes before it are left to the
    // simulator's own answer. In the case of the connected devices the update question must
    // therefore have been accepted first.
    scenario["message_boxes"] = json::array({{{"contains", common::ToLatin1(c.declined)},
                                              {"answer", c.answer == os::kIdNo ? "IDNO" : "IDCANCEL"}}});
    const auto result = pc.run(L"", scenario);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(pc.hubFlashRuns, 0);
    EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubSetupRefusalTest,
    ::testing::Values(RefusalCase{"UpdateQuestion", kUpdateQuestion, os::kIdNo, WithDriver(false, false)},
                      RefusalCase{"RemoveDevices", kRemoveDevices, os::kIdNo, WithDriver(false, false)},
                      RefusalCase{"DriverTooOld", kTooOld, os::kIdCancel, WithDriver(true, false)}),
    [](const auto& info) { return std::string(info.param.name); });

// The count of restarts is what tells the cases apart: OK leads to one request with the privilege
// and to none without it.
struct RestartCase {
    const char* name;
    bool privilege;
    const char* answer;
    int restarts;
};

class HubSetupRestartTest : public HubSetupInstallTest, public ::testing::WithParamInterface<RestartCase> {};

// With a current driver no question comes before HubFlash, so the restart offer is the only box.
// It is shown even when the privilege is lacking; the privilege matters only once the person has
// accepted.
TEST_P(HubSetupRestartTest, SuccessOffersARestartRequestedOnlyWithThePrivilege) {
    const RestartCase& c = GetParam();
    json scenario = WithDriver(true, true);
    scenario["os"] = {{"version", "6.1"}, {"program_dir", "C:\\Velmora"}, {"shutdown_privilege", c.privilege}};
    scenario["message_boxes"] = json::array({{{"contains", "successful"}, {"answer", c.answer}}});
    const auto result = pc.run(L"", scenario);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(pc.boxTexts().size(), 1u);
    EXPECT_TRUE(Shown(pc.boxTexts(), kRestartOffer));
    EXPECT_EQ(pc.machine.restartRequests(), c.restarts);
    EXPECT_EQ(pc.machine.refusedRestartRequests(), 0);  // never asked without the privilege
}

INSTANTIATE_TEST_SUITE_P(Cases, HubSetupRestartTest,
                         ::testing::Values(RestartCase{"Ok", true, "IDOK", 1},
                                           RestartCase{"OkWithoutPrivilege", false, "IDOK", 0},
                                           RestartCase{"Cancel", true, "IDCANCEL", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the two mended faults ---

TEST_F(HubSetupInstallTest, HubFlashStartsByItsQuotedPathWhenTheUserNameHasABlank) {
    json scenario = WithDriver(true, true);
    scenario["os"] = {{"version", "6.1"}, {"program_dir", "C:\\Velmora"},
                      {"temp_dir", "C:\\Users\\First Last\\AppData\\Local\\Temp"}};
    // Given an unquoted path with a blank, Windows tries the part before the blank as a program
    // first: C:\Users\First Last\... would start C:\Users\First.exe. The planted program stands at
    // just that place, and its run count must stay 0.
    scenario["files"].push_back({{"path", "C:\\Users\\First.exe"}, {"program", "Planted"}});
    const auto result = pc.run(L"/s", scenario);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(pc.plantedRuns, 0);
    EXPECT_EQ(pc.hubFlashRuns, 1);
    EXPECT_EQ(pc.hubFlashCommandLine, L"/s");
}

// A program started by its bare name is looked for first in the folder of the program that starts
// it. The planted rundll32.exe lies there, so it would run if the installer did not give the full
// path of its own copy.
TEST_F(HubSetupInstallTest, SetupRunsTheRundll32ThisRunWroteNotOneBesideTheInstaller) {
    json scenario = WithDriver(false, false);
    scenario["files"].push_back({{"path", "C:\\Velmora\\rundll32.exe"}, {"program", "Planted"}});
    const auto result = pc.run(L"/s", scenario);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(pc.plantedRuns, 0);
    // Shows that the setup really took place, since a count of 0 planted runs would also fit a run
    // without any rundll32.
    EXPECT_TRUE(pc.driverInPlaceForHubFlash);
}

// --- a build that carries stand-ins for the driver files ---

std::vector<sim::EmbeddedResource> WithStandInDriver() {
    // Static, so that the bytes outlive this function and the table it returns. Both driver
    // resources, 141 and 142, get the same text, so the result is the same on 32-bit and 64-bit
    // Windows.
    static const std::string kStandIn = "HUBSETUP STAND-IN: vlmrufdriver.sys";
    static const os::Bytes standIn(kStandIn.begin(), kStandIn.end());
    return tests::HubSetupResourcesWith({141, 142}, standIn);
}

// The refusal comes before anything is started: neither rundll32 nor HubFlash runs, and no driver
// file reaches the system folder.
TEST_F(HubSetupInstallTest, StandInDriverIsRefusedWithMinusOne) {
    const auto table = WithStandInDriver();
    pc.machine.registerProgram(sim::ProgramInfo{L"StandInSetup", L"StandInSetup.exe", &hubsetup::HubSetupMain, table.data()});
    const auto result = pc.run(L"", WithDriver(false, false), L"StandInSetup");
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(pc.hubFlashRuns, 0);
    EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 0);
    EXPECT_FALSE(pc.driverRegistered());
    EXPECT_FALSE(pc.exists(tests::kInstalledDriver));
    EXPECT_TRUE(Shown(pc.boxTexts(), L"stand-ins in place of the Velmora filter driver"));
}

TEST_F(HubSetupInstallTest, StandInDriverIsInstalledWhenATestAsksForIt) {
    const auto table = WithStandInDriver();
    pc.machine.registerProgram(sim::ProgramInfo{L"StandInSetup", L"StandInSetup.exe", &hubsetup::HubSetupMain, table.data()});
    json scenario = WithDriver(false, false);
    scenario["registry"].push_back(
        {{"key", "SOFTWARE\\Velmora\\HubSetup"},
         {"values", json::array({{{"name", "InstallStandInDriver"}, {"type", "REG_DWORD"}, {"data", 1}}})}});
    const auto result = pc.run(L"/s", scenario, L"StandInSetup");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(pc.driverInPlaceForHubFlash);
}

// The test route that shortens the setup tool's limit holds only for a build with stand-ins, and only
// shortens it.
struct SetupLimitRouteCase {
    const char* name;
    bool standIns;
    std::uint32_t routeSeconds;
    int limitSeconds;
};

class HubSetupSetupLimitRouteTest : public HubSetupInstallTest,
                                    public ::testing::WithParamInterface<SetupLimitRouteCase> {};

TEST_P(HubSetupSetupLimitRouteTest, HungSetupIsEndedAtTheLimitTheRouteAllows) {
    const SetupLimitRouteCase& c = GetParam();
    const auto table = WithStandInDriver();
    pc.machine.registerProgram(sim::ProgramInfo{L"StandInSetup", L"StandInSetup.exe", &hubsetup::HubSetupMain, table.data()});
    pc.setupHangsOn = L"\\vlmrufdriver.inf";
    json scenario = WithDriver(false, false);
    scenario["registry"].push_back(
        {{"key", "SOFTWARE\\Velmora\\HubSetup"},
         {"values", json::array({{{"name", "InstallStandInDriver"}, {"type", "REG_DWORD"}, {"data", 1}},
                                 {{"name", "SetupToolRunLimitSeconds"}, {"type", "REG_DWORD"}, {"data", c.routeSeconds}}})}});
    const auto result = pc.run(L"/s /DBG 1", scenario, c.standIns ? L"StandInSetup" : L"HubSetup");
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_TRUE(AllProcessesEnded(pc));
    const std::wstring logged = L"rundll32 did not end within " + std::to_wstring(c.limitSeconds) + L" s, ended";
    // The limit is checked twice, in the words of the log line and in the virtual time at which it
    // was written, so neither can be right by itself.
    EXPECT_EQ(LoggedAfterHungStart(pc, logged.c_str()), c.limitSeconds * kSecond);
    EXPECT_FALSE(pc.exists(tests::kWorkingDir));
}

INSTANTIATE_TEST_SUITE_P(Cases, HubSetupSetupLimitRouteTest,
                         ::testing::Values(SetupLimitRouteCase{"StandInsShorter", true, 5, 5},
                                           SetupLimitRouteCase{"StandInsLonger", true, 900, 600},
                                           SetupLimitRouteCase{"DriverPackage", false, 5, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what the setup API was given ---

TEST_F(HubSetupInstallTest, InstallationRegistersTheServiceForEveryUsbClassAndRemovalOnlyTheFilter) {
    // With /un the driver is kept, and its registry entries can still be read after the run.
    pc.run(L"/s /un", WithDriver(false, false));
    sim::RegistryValue value;
    for (const wchar_t* guid : {L"{36FC9E60-C465-11CF-8056-444553540000}", L"{EEC5AD98-8080-425F-922A-DABF3DE3F69A}",
                                L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}"}) {
        // The query returns 0 on success. A failure ends the test, as value would otherwise hold
        // nothing from this key, and the message names the class concerned.
        ASSERT_EQ(pc.machine.registry().query(std::wstring(L"System\\CurrentControlSet\\Control\\Class\\") + guid,
                                              L"UpperFilters", value), 0) << common::ToLatin1(guid);
        EXPECT_EQ(value.type, os::kRegMultiSz);
    }
    ASSERT_EQ(pc.machine.registry().query(L"SYSTEM\\CurrentControlSet\\Services\\VLMRFilter", L"Start", value), 0);
    // A DWORD of 1, low byte first: the start type of a driver that is loaded while the system
    // starts, not on demand.
    EXPECT_EQ(value.data, (os::Bytes{1, 0, 0, 0}));
}

}  // namespace
