// The version text file that HubFlash writes for a calling program with /O.
#include <gtest/gtest.h>

#include <string>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "hubflash/version_file.h"
#include "tests/support/fake_system.h"

namespace {

using namespace hubflash;

struct LineCase {
    const char* name;
    int index;
    std::string version;
    std::string line;
};

class VersionFileLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(VersionFileLineTest, PadsTheVersionWithZerosOnTheLeft) {
    EXPECT_EQ(VersionFileLine(GetParam().index, GetParam().version), GetParam().line);
}

// Versions are filled up to 12 characters: "30201" gets seven zeros, an empty one twelve. The last
// case keeps 2 + 253 = 255 characters of its line, so the line break is cut off too.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFileLineTest,
    ::testing::Values(LineCase{"FullVersion", 0, "130509030201", "0:130509030201\r\n"},
                      LineCase{"ShortVersion", 1, "30201", "1:000000030201\r\n"},
                      LineCase{"NoVersion", 7, "", "7:000000000000\r\n"},
                      LineCase{"LongerVersionIsWrittenWhole", 2, "1305090302011", "2:1305090302011\r\n"},
                      LineCase{"EightBitTextPassesUnchanged", 3, "\xE9t\xE9", "3:000000000\xE9t\xE9\r\n"},
                      LineCase{"LineIsCutAtItsBuffer", 4, std::string(300, 'a'), "4:" + std::string(253, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

class VersionFileTest : public ::testing::Test {
protected:
    VersionFileTest() {
        app.pFWUpdateDlg = &dlg;
        system.fileSystem.addDirectory(L"C:\\Program");
        // bWriteVersionFile takes no path and writes to the current folder, so the tests must fix
        // that folder first.
        system.fileSystem.setCurrentDirectory(L"C:\\Program");
    }
    // Lists the given versions, eight at most, from entry 0 on. The list always holds eight
    // entries while dwHubCount covers only the given ones, so a test can fill an entry beyond the
    // count.
    void listHubs(std::initializer_list<std::wstring> versions) {
        HubList& list = app.pUtility.m_HubList;
        list.dwHubCount = 0;
        list.entries.resize(8);
        for (const std::wstring& version : versions) list.entries[list.dwHubCount++].m_strFWVersion = version;
    }

    fakes::FakeSystem system;
    CMyHubFlashApp app{system};
    CMyHubFlashDlg dlg{app};
};

TEST_F(VersionFileTest, HoldsOneLinePerListedHubInTheCurrentFolder) {
    // The old content has 40 bytes and the new one 32, so leftovers at the end would show up in
    // the exact comparison below.
    system.fileSystem.putFile(L"C:\\Program\\VLM473xVersion.txt", "an older file, longer than the new one\r\n");
    // The blanks around 1213 are removed before padding, which leaves four digits and eight zeros
    // in front.
    listHubs({L"130509030201", L" 1213 "});
    app.pUtility.m_HubList.entries[2].m_strFWVersion = L"999999999999";  // not listed
    ASSERT_TRUE(dlg.bWriteVersionFile());
    EXPECT_EQ(system.fileSystem.contents(L"C:\\Program\\VLM473xVersion.txt"),
              fakes::ToBytes("0:130509030201\r\n1:000000001213\r\n"));
}

TEST_F(VersionFileTest, AFileThatCannotBeWrittenIsReportedAsSuch) {
    listHubs({L"130509030201"});
    system.fileSystem.denyWrites(L"C:\\Program\\VLM473xVersion.txt");
    EXPECT_FALSE(dlg.bWriteVersionFile());
}

}  // namespace
