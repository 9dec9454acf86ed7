// The end of a HubFlash run in the simulated PC: the registry files that the run wrote are imported with
// the registry editor and deleted, files that others left in the program folder are not touched, and
// WOW64 file-system redirection is switched back on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "common/wide_text.h"
#include "hubflash/app.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "sim/adapter/sim_process.h"
#include "tests/support/sandbox.h"

namespace {

// Both .reg files lie in the program folder; what sets this one apart is that the tests report it
// through vNoteRegistryFileWritten, while dropped.reg is only placed there by the scenario.
constexpr wchar_t kWritten[] = L"C:\\Velmora\\Exported00_vid2109_pid0817_SN1.reg";
constexpr wchar_t kDropped[] = L"C:\\Velmora\\dropped.reg";
// Must name the same key as the one in Script, without the HKEY_LOCAL_MACHINE root. If the two
// drifted apart, hasValue would find nothing and the checks that expect a missing value would pass
// for the wrong reason.
constexpr wchar_t kHubKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_2109&PID_0817\\SN1\\Device Parameters";

os::Bytes Text(const std::string& text) { return os::Bytes(text.begin(), text.end()); }

// The value's name is the only thing that differs between scripts, so a name found under the hub's
// key tells which file was imported: Script("Written") sets "Written" to dword 1.
std::string Script(const char* value) {
    return std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\"
                       "VID_2109&PID_0817\\SN1\\Device Parameters]\r\n\"") +
           value + "\"=dword:00000001\r\n";
}

class HubFlashTeardownTest : public ::testing::Test {
protected:
    HubFlashTeardownTest() {
        sim::RegisterPrograms(machine);
        sim::LoadScenario(machine, {{"os", {{"program_dir", "C:\\Velmora"}, {"wow64", true}}},
                                    {"files", {{{"path", "C:\\Velmora\\dropped.reg"}, {"text", Script("Dropped")}}}}});
    }

    // Runs `body` with a fresh application object in a HubFlash process that ends through the program's exit.
    sim::Machine::RunResult runAndExit(std::function<void(hubflash::CMyHubFlashApp&)> body) {
        // The body runs after the application object is built and before the exit. An ASSERT that
        // fails inside it leaves only the body, so vExitProcess still runs. Exit code 5 shows that
        // the process ended there, as a return from this function would give 0.
        return machine.runFunction(L"HubFlash", [&](os::System& system) {
            hubflash::CMyHubFlashApp app(system);
            body(app);
            app.vExitProcess(5);
            return 0;
        });
    }

    bool exists(const std::wstring& path) { return machine.files().exists(path); }
    bool hasValue(const std::wstring& name) {
        sim::RegistryValue value;
        // A query result of 0 means the value was found; its data is not compared.
        return machine.registry().query(kHubKey, name, value) == 0;
    }
    // Ended processes are counted too, so the number adds up over all runs on the same machine.
    int editorsStarted() const {
        int n = 0;
        for (const auto& record : machine.processes()) n += record->moduleName == L"regedit.exe";
        return n;
    }

    // Must stay declared before the machine, whose initializer asks it for a path; it is then also
    // destroyed after the machine.
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

TEST_F(HubFlashTeardownTest, ImportsAndDeletesOnlyWhatTheRunWrote) {
    const auto result = runAndExit([&](hubflash::CMyHubFlashApp& app) {
        ASSERT_TRUE(app.m_System.files().writeFile(kWritten, Text(Script("Written"))));
        app.pUtility.vNoteRegistryFileWritten(kWritten);
    });
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(editorsStarted(), 1);
    EXPECT_TRUE(hasValue(L"Written"));
    EXPECT_FALSE(exists(kWritten));
    EXPECT_FALSE(hasValue(L"Dropped"));
    EXPECT_TRUE(exists(kDropped));
}

// The editor runs elevated: a regedit.exe planted in the program folder or the current folder, which come
// first in the search for a bare program name, never runs instead of Windows' own.
TEST_F(HubFlashTeardownTest, TheEditorIsWindowsOwnNotOnePlantedBesideTheProgram) {
    int plantedRuns = 0;
    machine.registerProgram(sim::ProgramInfo{L"Planted", L"Planted.exe", [&](os::System&, const std::wstring&) {
                                                 ++plantedRuns;
                                                 return 0;
                                             }});
    sim::LoadScenario(machine, {{"files",
                                 {{{"path", "C:\\Velmora\\regedit.exe"}, {"program", "Planted"}},
                                  {{"path", "C:\\Work\\regedit.exe"}, {"program", "Planted"}}}}});
    const auto result = runAndExit([&](hubflash::CMyHubFlashApp& app) {
        // Makes the second planted copy the one in the current folder when the teardown starts the
        // editor.
        ASSERT_TRUE(app.m_System.files().setCurrentDirectory(L"C:\\Work"));
        ASSERT_TRUE(app.m_System.files().writeFile(kWritten, Text(Script("Written"))));
        app.pUtility.vNoteRegistryFileWritten(kWritten);
    });
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(plantedRuns, 0);
    EXPECT_EQ(editorsStarted(), 1);
    // A planted program only counts its run and imports nothing, so this value also shows that the
    // real editor did the work.
    EXPECT_TRUE(hasValue(L"Written"));
    EXPECT_FALSE(exists(kWritten));
}

TEST_F(HubFlashTeardownTest, NothingWrittenStartsNoEditor) {
    const auto result = runAndExit([](hubflash::CMyHubFlashApp&) {});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(editorsStarted(), 0);
    EXPECT_TRUE(exists(kDropped));
}

TEST_F(HubFlashTeardownTest, AFileTheEditorCannotImportStays) {
    std::uint32_t error = 0;
    // With the editor gone from the Windows folder the import cannot start, and the written file
    // is then the only copy of its settings left to check for.
    ASSERT_TRUE(machine.files().remove(L"C:\\Windows\\regedit.exe", error));
    const auto result = runAndExit([&](hubflash::CMyHubFlashApp& app) {
        // The test looks for the error message in the machine's trace, so the log must let errors
        // through.
        app.m_Log.setLevel(common::kLogErrors);
        ASSERT_TRUE(app.m_System.files().writeFile(kWritten, Text(Script("Written"))));
        app.pUtility.vNoteRegistryFileWritten(kWritten);
    });
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_TRUE(exists(kWritten));
    bool logged = false;
    for (const auto& line : machine.trace()) logged = logged || line.text.find(L"regedit.exe not started") != std::wstring::npos;
    EXPECT_TRUE(logged);
}

TEST_F(HubFlashTeardownTest, AnEditorThatNeverEndsIsEndedAfterAMinuteAndItsFileStays) {
    // The editor waits for an answer nobody gives; only ending its process ends it.
    sim::Nanos editorStarted = 0;
    // Takes the place of the regedit program that the fixture registered, and notes the simulated
    // time at which it begins.
    machine.registerProgram(sim::ProgramInfo{L"regedit", L"regedit.exe", [&](os::System& system, const std::wstring&) {
                                                 editorStarted = machine.scheduler().now();
                                                 auto never = system.threads().createEvent(true, false);
                                                 // Nothing sets the event, and the loop keeps the
                                                 // process alive even if a wait should return.
                                                 for (;;) never->wait(os::kInfinite);
                                                 return 0;
                                             }});
    const auto result = runAndExit([&](hubflash::CMyHubFlashApp& app) {
        app.m_Log.setLevel(common::kLogErrors);
        ASSERT_TRUE(app.m_System.files().writeFile(kWritten, Text(Script("Written"))));
        app.pUtility.vNoteRegistryFileWritten(kWritten);
    });
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_TRUE(exists(kWritten));
    // Covers the editor as well as HubFlash: neither may be left running once the run is over.
    for (const auto& record : machine.processes()) EXPECT_FALSE(record->running) << common::ToLatin1(record->moduleName);
    std::optional<sim::Nanos> loggedAt;
    for (const auto& line : machine.trace()) {
        if (line.text.find(L"regedit.exe did not end within 60 s, ended") != std::wstring::npos) loggedAt = line.at;
    }
    ASSERT_TRUE(loggedAt.has_value());
    // Exact equality is possible because both times come from the simulated clock: an editor that
    // begins at 2 s must be logged as ended at 62 s.
    EXPECT_EQ(*loggedAt - editorStarted, 60 * 1000 * sim::kMillisecond);
}

TEST_F(HubFlashTeardownTest, RedirectionIsOffForTheRunAndBackOnAtItsEnd) {
    bool offDuringRun = false;
    sim::SimProcess* process = nullptr;
    runAndExit([&](hubflash::CMyHubFlashApp& app) {
        process = dynamic_cast<sim::SimProcess*>(&app.m_System);
        // Leaves only the lambda on failure, which is why the pointer is checked again after the
        // run, before it is used.
        ASSERT_NE(process, nullptr);
        // Read between the application's construction and vExitProcess, so redirection must be off
        // by the time the object is built.
        offDuringRun = process->redirectionDisabled();
    });
    EXPECT_TRUE(offDuringRun);
    ASSERT_NE(process, nullptr);
    EXPECT_FALSE(process->redirectionDisabled());
}

// Every way a run ends goes through the teardown: a start-up failure in silent mode, and OK (after a run
// that found no hub).
TEST_F(HubFlashTeardownTest, EveryEndOfARunImportsWhatItWrote) {
    struct End {
        std::wstring commandLine;
        bool driverAndFirmware;
        int exitCode;
        const char* value;
    };
    // The order matters, as both runs share one machine: the first needs the driver and firmware
    // absent, and files loaded for the second would stay. Each run writes a value name of its own,
    // because the first run's import is still in the registry during the second.
    for (const End& end : {End{L"/S", false, -3, "AfterFailure"}, End{L"", true, -2, "AfterOk"}}) {
        if (end.driverAndFirmware) {
            sim::LoadScenario(machine, {{"files",
                                         {{{"path", "C:\\Windows\\System32\\drivers\\vlmrufdriver.sys"},
                                           {"hex", "4D5A"},
                                           {"version", "1.0.5.0"}},
                                          {{"path", "C:\\Velmora\\fw.bin"}, {"text", "firmware"}}}}});
        }
        const auto result = machine.runFunction(L"HubFlash", [&](os::System& system) {
            hubflash::CMyHubFlashApp app(system);
            // An ASSERT cannot be used in a function that returns a value, so a failed write
            // returns 99, which neither case expects, and the exit code check reports it.
            if (!system.files().writeFile(kWritten, Text(Script(end.value)))) return 99;
            app.pUtility.vNoteRegistryFileWritten(kWritten);
            // No vExitProcess call here: the run has to reach the teardown by itself, from within
            // InitInstance.
            return app.InitInstance(end.commandLine);
        });
        EXPECT_FALSE(result.hung);
        EXPECT_EQ(result.exitCode, end.exitCode);
        EXPECT_TRUE(hasValue(std::wstring(end.value, end.value + std::strlen(end.value))));
        EXPECT_FALSE(exists(kWritten));
        EXPECT_TRUE(exists(kDropped));
    }
    // One editor for each of the two runs, counted together.
    EXPECT_EQ(editorsStarted(), 2);
}

}  // namespace
