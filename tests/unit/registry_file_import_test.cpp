/*
 * Checks that a registry file is handed to the registry editor only when its name ends in .reg, in
 * either case. The fake process table records command lines instead of running them, and the
 * returned pointer must be null exactly when nothing was started.
 */
#include "hubflash/registry_file_import.h"

#include <gtest/gtest.h>

#include "tests/support/fake_system.h"

namespace {

struct ImportCase {
    const char* name;
    std::wstring file;
    std::wstring commandLine;  // empty: nothing is started
};

class RegistryFileImportTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(RegistryFileImportTest, StartsTheEditorOnRegistryFilesOnly) {
    fakes::FakeSystem system;
    const auto editor = hubflash::ImportRegistryFile(system, L"C:\\Velmora", GetParam().file);
    EXPECT_EQ(editor != nullptr, !GetParam().commandLine.empty());
    // An empty command line becomes an empty list, not a list holding one empty string, so a
    // refused file must leave no start at all.
    const std::vector<std::wstring> expected =
        GetParam().commandLine.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{GetParam().commandLine};
    EXPECT_EQ(system.processTable.started(), expected);
}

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
    fakes::FakeSystem system;
    // The name a.reg passes the extension check, so the null result comes from the failed start,
    // whose error must still be readable afterwards.
    system.processTable.failStarts(os::kErrorFileNotFound);
    EXPECT_EQ(hubflash::ImportRegistryFile(system, L"C:\\Velmora", L"a.reg"), nullptr);
    EXPECT_EQ(system.lastError(), os::kErrorFileNotFound);
}

}  // namespace
