// The version text file that HubFlash writes for a calling program with /O.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "hubflash/version_file.h"
#include "tests/support/simulated_pc.h"

namespace {

using namespace hubflash;

struct LineCase {
    const char* name;
    int index;
    std::string version;
    std::string line;
};

class VersionFileLineTest : public ::testing::TestWithParam<LineCase> {};

// The version is filled up to twelve characters: "30201" has five and gets seven zeros in front.
TEST_P(VersionFileLineTest, PadsTheVersionWithZerosOnTheLeft) {
    EXPECT_EQ(VersionFileLine(GetParam().index, GetParam().version), GetParam().line);
}

// The cut line has 255 characters, "4:" and 253 letters, so it loses its line end as well. A
// version longer than twelve is neither padded nor shortened. Padding counts bytes: the three of
// the eight-bit text get nine zeros.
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
    // The folder must exist before writeVersionFile() makes it the current one.
    VersionFileTest() { pc.addDirectory(L"C:\\Program"); }
    // HubFlash in C:\Program with the hubs of these versions listed writes its version file; `more` changes
    // the list before.
    bool writeVersionFile(std::initializer_list<std::wstring> versions, std::function<void(HubList&)> more = {}) {
        return pc.call([&](os::System& system) {
            system.files().setCurrentDirectory(L"C:\\Program");
            CMyHubFlashApp app{system};
            CMyHubFlashDlg dlg{app};
            app.pFWUpdateDlg = &dlg;
            HubList& list = app.pUtility.m_HubList;
            list.dwHubCount = 0;
            list.entries.resize(8);
            // The count grows with each version, so it always matches the entries filled. There is
            // room for eight versions at most.
            for (const std::wstring& version : versions) list.entries[list.dwHubCount++].m_strFWVersion = version;
            // Runs after the list is filled, so it can change entries behind the count.
            if (more) more(list);
            return dlg.run().bWriteVersionFile();
        });
    }

    tests::SimulatedPc pc;
};

TEST_F(VersionFileTest, HoldsOneLinePerListedHubInTheCurrentFolder) {
    // The old text has 40 bytes and the new one 32, so a file not cut first would keep eight old
    // bytes at its end.
    pc.putFile(L"C:\\Program\\VLM473xVersion.txt", "an older file, longer than the new one\r\n");
    ASSERT_TRUE(writeVersionFile({L"130509030201", L" 1213 "}, [](HubList& list) {
        // The third entry lies beyond the count of two and must not be written. The spaces around
        // 1213 are dropped before eight zeros are added.
        list.entries[2].m_strFWVersion = L"999999999999";  // not listed
    }));
    EXPECT_EQ(pc.contents(L"C:\\Program\\VLM473xVersion.txt"), tests::ToBytes("0:130509030201\r\n1:000000001213\r\n"));
}

TEST_F(VersionFileTest, AFileThatCannotBeWrittenIsReportedAsSuch) {
    pc.machine.files().setLocked(L"C:\\Program\\VLM473xVersion.txt", true);
    EXPECT_FALSE(writeVersionFile({L"130509030201"}));
}

}  // namespace
