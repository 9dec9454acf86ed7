/*
 * Checks what the settings extraction leaves on disk, returns and logs. The fixture reads the
 * shipped template from the source tree, a test arranges files, locks or folders on a simulated
 * PC, and extract() then runs the code under test there. Success is a return of 0 with a file byte
 * for byte equal to the template and a silent log; failure is 255.
 */
#include "hubflash/settings_template.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/simulated_pc.h"
#include "tests/support/source_tree.h"

namespace {

const std::wstring kFolder = L"C:\\Program";
const std::wstring kPath = L"C:\\Program\\VLM473xFWUpg.ini";

// Binary mode keeps the line ends as they are on disk, so sizes and bytes compare exactly. A file
// that cannot be opened gives an empty result, which the size check in SetUp() then catches.
os::Bytes ShippedTemplate() {
    std::ifstream in(tests::SourcePath("resources/VLM473xFWUpg.ini"), std::ios::binary);
    return os::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SettingsTemplateTest : public ::testing::Test {
protected:
    // HubFlash carries the template among its resources.
    void SetUp() override { ASSERT_EQ(shipped.size(), 819u) << "the shipped settings template changed size"; }

    // The level is set before the call, so a good run leaves no debug lines and a failed one
    // leaves the line that errorLine() expects.
    int extract(const std::wstring& folder = kFolder) {
        return pc.call([&](os::System& system) {
            common::DebugLog log{system};
            log.setLevel(common::kLogErrors);
            return hubflash::nExtractINILib(system, log, folder);
        });
    }

    // The one error line, with its source line number taken out.
    std::wstring errorLine() const {
        const std::vector<std::wstring> lines = pc.debugLines();
        // Any count but one comes back as text such as "<2 lines>", so the comparison fails with
        // the count in its message.
        if (lines.size() != 1) return L"<" + std::to_wstring(lines.size()) + L" lines>";
        const std::wstring head = L"\r\nERR::\r\nUtility::nExtractINILib:";
        if (lines[0].compare(0, head.size(), head) != 0) return lines[0];
        // The search starts behind the head because the head has colons of its own. A line with
        // "nExtractINILib:120:  Load" becomes "nExtractINILib:#:  Load".
        const std::size_t colon = lines[0].find(L':', head.size());
        return head + L"#" + lines[0].substr(colon);
    }

    const os::Bytes shipped = ShippedTemplate();
    tests::SimulatedPc pc;
};

struct ExistingCase {
    const char* name;
    const wchar_t* existingName;  // nullptr: no file there yet
    std::string existingText;
};

std::ostream& operator<<(std::ostream& os, const ExistingCase& c) { return os << c.name; }

class SettingsTemplateWrites : public SettingsTemplateTest, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(SettingsTemplateWrites, LeavesExactlyTheTemplateBytes) {
    const ExistingCase& c = GetParam();
    if (c.existingName) pc.putFile(kFolder + L"\\" + c.existingName, c.existingText);

    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(pc.contents(kPath), shipped);
    std::uint32_t error = 0;
    // One match shows that a file under the other case of the name was replaced and not left
    // beside the new one.
    EXPECT_EQ(pc.machine.files().list(kFolder + L"\\*.ini", error).size(), 1u);
    EXPECT_TRUE(pc.debugLines().empty());
}

// The 4000 characters outlast the template's 819 bytes, so writing over the file without cutting
// it would leave 3181 old ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTemplateWrites,
    ::testing::Values(ExistingCase{"NoFileYet", nullptr, ""},
                      ExistingCase{"EditedFileReplaced", L"VLM473xFWUpg.ini", "check_fw_version=1\r\nfw_version=1\r\n"},
                      ExistingCase{"LongerFileLeavesNoTail", L"VLM473xFWUpg.ini", std::string(4000, 'x')},
                      ExistingCase{"NameInOtherCaseReplaced", L"vlm473xfwupg.INI", "vid=0000\r\n"}),
    [](const ::testing::TestParamInfo<ExistingCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTemplateTest, UnwritableFolderGives255AndTheLogLine) {
    // A locked folder shows up in the log as 5, the Windows code for access denied; the missing
    // folder below gives 3, path not found.
    pc.machine.files().setLocked(kFolder, true);
    EXPECT_EQ(extract(), 255);
    EXPECT_FALSE(pc.exists(kPath));
    EXPECT_EQ(errorLine(), L"\r\nERR::\r\nUtility::nExtractINILib:#:  Load bin file WriteFile Failed, Erroe=5");
}

TEST_F(SettingsTemplateTest, MissingFolderGives255AndTheLogLine) {
    EXPECT_EQ(extract(L"C:\\Gone"), 255);
    EXPECT_EQ(errorLine(), L"\r\nERR::\r\nUtility::nExtractINILib:#:  Load bin file WriteFile Failed, Erroe=3");
}

TEST_F(SettingsTemplateTest, UndeletableOldFileGives255AndStaysAsItWas) {
    pc.putFile(kPath, "old\r\n");
    pc.setReadOnly(kPath, true);

    EXPECT_EQ(extract(), 255);
    EXPECT_EQ(pc.contents(kPath), tests::ToBytes("old\r\n"));
    // Only the number of lines is checked, so the wording of this error is left open.
    EXPECT_EQ(pc.debugLines().size(), 1u);
}

TEST_F(SettingsTemplateTest, ProgramWithoutTemplateGives255) {
    pc.program = L"Bare";
    EXPECT_EQ(extract(), 255);
    EXPECT_FALSE(pc.exists(kPath));
}

struct LengthCase {
    std::size_t pathLength;
    int expected;
};

std::ostream& operator<<(std::ostream& os, const LengthCase& c) { return os << c.pathLength << " characters"; }

class SettingsTemplatePathLength : public SettingsTemplateTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SettingsTemplatePathLength, AllowsAtMost255Characters) {
    const std::wstring fileName = L"\\VLM473xFWUpg.ini";
    // The length counts the whole path: 3 for the drive, 17 for the file name with its backslash,
    // the rest filled with d. For 255 that makes 235 letters. A length under 20 would wrap around,
    // as the type is unsigned.
    const std::wstring folder = L"C:\\" + std::wstring(GetParam().pathLength - 3 - fileName.size(), L'd');
    pc.addDirectory(folder);

    EXPECT_EQ(extract(folder), GetParam().expected);
    EXPECT_EQ(pc.exists(folder + fileName), GetParam().expected == 0);
}

// In the third case 256 is a length and 255 the failure code; the limit of 255 characters only
// happens to be the same number.
INSTANTIATE_TEST_SUITE_P(Boundary, SettingsTemplatePathLength,
                         ::testing::Values(LengthCase{254, 0}, LengthCase{255, 0}, LengthCase{256, 255},
                                           LengthCase{400, 255}));

}  // namespace
