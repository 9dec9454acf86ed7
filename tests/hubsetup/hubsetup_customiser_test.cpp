// The firmware image customiser ("/bin") in the simulated PC: HubSetup in C:\Tools\HubSetup, the package
// written into C:\Tools\External.
#include <gtest/gtest.h>

#include <optional>

#include "tests/hubsetup/hubsetup_run.h"

namespace {

using tests::json;

// The tests look for the package at this path. Its folder is in the simulated PC only when
// Scenario adds it, so a missing file can also mean a missing folder.
constexpr wchar_t kOutput[] = L"C:\\Tools\\External\\VLM473xFW.bin";
const os::Bytes kBody{'b', 'o', 'd', 'y'};

// What follows the body in the package: 6 version bytes, 1 flag byte, three ids of 2 bytes and 44
// bytes of manufacturer, 57 bytes in all.
struct Trailer {
    os::Bytes version;
    // 1 is expected only for the input whose name starts with Config_, 0 for the other names that
    // give a package.
    int flag;
    int vid, pid30, pid20;
    std::string manufacturer;
};

struct CustomiserCase {
    const char* name;
    std::wstring commandLine;
    std::vector<std::string> inputs;  // files beside HubSetup; the first holds kBody, the others "other"
    std::optional<Trailer> expected;  // nothing: no package written
};

// Reads only the inputs of the case, so the folder tests may leave its other members empty. The
// first input holds a different text from the rest, and a package built from the wrong file
// therefore shows in its first bytes.
json Scenario(const CustomiserCase& c, bool externalFolder = true) {
    json files = json::array();
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        files.push_back({{"path", "C:\\Tools\\HubSetup\\" + c.inputs[i]}, {"text", i == 0 ? "body" : "other"}});
    }
    if (externalFolder) files.push_back({{"path", "C:\\Tools\\External"}, {"folder", true}});
    return {{"os", {{"version", "6.1"}, {"program_dir", "C:\\Tools\\HubSetup"}}}, {"files", files}};
}

class CustomiserTest : public ::testing::TestWithParam<CustomiserCase> {
protected:
    tests::Sandbox sandbox;
    tests::HubSetupRun pc{sandbox.path("pc")};
};

// Rebuilds the package byte by byte from the case and compares it whole, so a shifted field or a
// surplus byte at the end fails as well.
TEST_P(CustomiserTest, WritesThePackageTheOptionsAndTheNameDescribe) {
    const CustomiserCase& c = GetParam();
    const auto result = pc.run(c.commandLine, Scenario(c));
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(pc.hubFlashRuns, 0);
    os::Bytes written;
    std::uint32_t error = 0;
    const bool found = pc.machine.files().read(kOutput, written, error);
    // Has to stop the test on a mismatch: the trailer is dereferenced below, which is allowed only
    // when the case has one.
    ASSERT_EQ(found, c.expected.has_value());
    if (!found) return;
    os::Bytes expected = kBody;
    const Trailer& t = *c.expected;
    expected.insert(expected.end(), t.version.begin(), t.version.end());
    expected.push_back(static_cast<std::uint8_t>(t.flag));
    // Ids are stored low byte first: 0x17EF becomes EF 17. An option that was not given leaves two
    // zero bytes.
    for (int id : {t.vid, t.pid30, t.pid20}) {
        expected.push_back(static_cast<std::uint8_t>(id));
        expected.push_back(static_cast<std::uint8_t>(id >> 8));
    }
    // The name is padded with zeros to 44 bytes. The longest expected one has 43 characters, so a
    // zero still ends it; a longer text in a case must not exceed the 44 bytes copied into.
    os::Bytes manufacturer(44, 0);
    std::copy(t.manufacturer.begin(), t.manufacturer.end(), manufacturer.begin());
    expected.insert(expected.end(), manufacturer.begin(), manufacturer.end());
    EXPECT_EQ(written, expected);
}

// The digits 130509034501 taken in pairs, each pair read as hexadecimal: "13" gives 0x13, not 13.
// A name with fewer digits, such as 1305, fills the remaining bytes with zeros.
const os::Bytes kVersion{0x13, 0x05, 0x09, 0x03, 0x45, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomiserTest,
    ::testing::Values(
        CustomiserCase{"ConfigName", L"/bin", {"Config_130509034501.bin"}, Trailer{kVersion, 1, 0, 0, 0, ""}},
        CustomiserCase{"PairsJoinedByUnderscores", L"/bin", {"13_05_09_03_45_01.bin"}, Trailer{kVersion, 0, 0, 0, 0, ""}},
        CustomiserCase{"FewerDigits", L"/bin", {"1305.bin"}, Trailer{{0x13, 0x05, 0, 0, 0, 0}, 0, 0, 0, 0, ""}},
        CustomiserCase{"AllOptions", L"/bin /V 17EF /P3 3473 /P2 2473 /F Acme Hubs", {"130509034501.bin"},
                       Trailer{kVersion, 0, 0x17EF, 0x3473, 0x2473, "Acme Hubs"}},
        // Every option is searched in the whole line, so /V counts as well.
        CustomiserCase{"ManufacturerFirstSwallowsTheRest", L"/BIN /F Acme /V 17EF", {"130509034501.bin"},
                       Trailer{kVersion, 0, 0x17EF, 0, 0, "Acme /V 17EF"}},
        CustomiserCase{"ManufacturerCutTo43", L"/bin /F 12345678901234567890123456789012345678901234567890",
                       {"130509034501.bin"}, Trailer{kVersion, 0, 0, 0, 0, "1234567890123456789012345678901234567890123"}},
        CustomiserCase{"LowerCaseExtensionPreferred", L"/bin", {"130509034501.bin", "999999999999.BIN"},
                       Trailer{kVersion, 0, 0, 0, 0, ""}},
        CustomiserCase{"UpperCaseExtensionTaken", L"/bin", {"130509034501.BIN"}, Trailer{kVersion, 0, 0, 0, 0, ""}},
        CustomiserCase{"MixedCaseExtensionNeverTaken", L"/bin", {"130509034501.Bin"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class CustomiserFolderTest : public ::testing::Test {
protected:
    tests::Sandbox sandbox;
    tests::HubSetupRun pc{sandbox.path("pc")};
};

TEST_F(CustomiserFolderTest, AnEarlierPackageIsReplaced) {
    json scenario = Scenario({"", L"", {"130509034501.bin"}, std::nullopt});
    scenario["files"].push_back({{"path", "C:\\Tools\\External\\VLM473xFW.bin"}, {"text", "an earlier, longer package"}});
    EXPECT_EQ(pc.run(L"/bin", scenario).exitCode, 0);
    os::Bytes written;
    std::uint32_t error = 0;
    ASSERT_TRUE(pc.machine.files().read(kOutput, written, error));
    // 4 bytes of body and 57 of trailer make 61; anything kept from the earlier file would make it
    // longer.
    EXPECT_EQ(written.size(), kBody.size() + 57);
}

TEST_F(CustomiserFolderTest, WithoutTheExternalFolderNothingIsWritten) {
    // The missing folder is passed over quietly: exit code 0, no box, and the folder is not
    // created.
    const auto result = pc.run(L"/bin", Scenario({"", L"", {"130509034501.bin"}, std::nullopt}, false));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(pc.exists(L"C:\\Tools\\External"));
    EXPECT_TRUE(pc.boxTexts().empty());
}

TEST_F(CustomiserFolderTest, WithoutAnInputFileTheErrorBoxIsShownAndNothingWritten) {
    // The silent option does not hold this box back, and the exit code is still 0.
    const auto result = pc.run(L"/bin /s", Scenario({"", L"", {}, std::nullopt}));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(pc.exists(kOutput));
    ASSERT_EQ(pc.machine.boxes().size(), 1u);
    EXPECT_EQ(pc.machine.boxes()[0].text, L"Can Not Find Any bin file!!");
    EXPECT_EQ(pc.machine.boxes()[0].caption, L"Error");
}

}  // namespace
