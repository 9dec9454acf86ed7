/*
 * Checks that a registry file is handed to the Windows registry editor and that other names start
 * nothing. Each case runs the import in a simulated PC and compares the processes started there
 * with one expected command line, or with none. A separate test removes the editor to see how a
 * failed start is reported.
 */
#include "hubflash/registry_file_import.h"

#include <gtest/gtest.h>

#include "tests/support/simulated_pc.h"

namespace {

struct ImportCase {
    const char* name;
    std::wstring file;
    std::wstring commandLine;  // empty: nothing is started
};

class RegistryFileImportTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(RegistryFileImportTest, StartsTheEditorOnRegistryFilesOnly) {
    tests::SimulatedPc pc;
    const bool editorStarted = pc.call([&](os::System& system) {
        const auto editor = hubflash::ImportRegistryFile(system, L"C:\\Velmora", GetParam().file);
        // Waiting lets the editor finish before the calling process ends; a null result means
        // there is nothing to wait for.
        if (editor) editor->wait(os::kInfinite);
        return editor != nullptr;
    });
    EXPECT_EQ(editorStarted, !GetParam().commandLine.empty());
    const std::vector<std::wstring> expected =
        GetParam().commandLine.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{GetParam().commandLine};
    EXPECT_EQ(pc.started(), expected);
}

// The extension counts only at the end and in either case. A bare name is placed in the given
// folder and a full path is kept, both in quotes because of blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryFileImportTest,
    ::testing::Values(ImportCase{"InTheProgramFolder", L"settings.reg",
                                 L"\"C:\\Windows\\regedit.exe\" /s \"C:\\Velmora\\settings.reg\""},
                      ImportCase{"UpperCaseExtension", L"settings.REG",
                                 L"\"C:\\Windows\\regedit.exe\" /s \"C:\\Velmora\\settings.REG\""},
                      ImportCase{"FullPathKept", L"D:\\keep\\a b.reg",
                                 L"\"C:\\Windows\\regedit.exe\" /s \"D:\\keep\\a b.reg\""},
                      ImportCase{"OtherExtension", L"settings.txt", L""},
                      ImportCase{"ExtensionOnlyInTheMiddle", L"settings.reg.bak", L""},
                      ImportCase{"TooShort", L"reg", L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryFileImport, EditorThatCannotStartGivesNothing) {
    tests::SimulatedPc pc;
    std::uint32_t error = 0;
    ASSERT_TRUE(pc.machine.files().remove(L"C:\\Windows\\regedit.exe", error));  // a Windows without its editor
    bool editorStarted = true;
    pc.run([&](os::System& system) {
        editorStarted = hubflash::ImportRegistryFile(system, L"C:\\Velmora", L"a.reg") != nullptr;
        // Read right after the import and inside the process, before another call could replace
        // the last error.
        error = system.lastError();
    });
    EXPECT_FALSE(editorStarted);
    EXPECT_EQ(error, os::kErrorFileNotFound);
}

}  // namespace
