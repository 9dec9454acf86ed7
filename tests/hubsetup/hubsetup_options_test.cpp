// HubSetup's text rules: its own options and the working command line that HubFlash receives, the
// version the customiser reads from a file name, its id options and where its package goes.
#include <gtest/gtest.h>

#include <optional>

#include "common/packaged_image.h"
#include "hubsetup/firmware_customiser.h"
#include "hubsetup/installer_options.h"

namespace {

using hubsetup::InstallerOptions;

struct OptionsCase {
    std::wstring commandLine;
    bool output, silent, keep, bin;
    std::optional<int> level;
    std::wstring working;
};

class InstallerOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(InstallerOptionsTest, SetsItsFlagsAndLeavesTheWorkingText) {
    const OptionsCase& c = GetParam();
    const InstallerOptions o = hubsetup::ParseInstallerOptions(c.commandLine);
    EXPECT_EQ(o.bOutputVersionFile, c.output);
    EXPECT_EQ(o.bSilent, c.silent);
    EXPECT_EQ(o.bKeepFilterDriver, c.keep);
    EXPECT_EQ(o.createBin, c.bin);
    EXPECT_EQ(o.debugLevel, c.level);
    EXPECT_EQ(o.workingCommandLine, c.working);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerOptionsTest,
    ::testing::Values(
        OptionsCase{L"/s 130509_03_45_01", false, true, false, false, std::nullopt, L"/s 130509_03_45_01"},
        // What stands before /UN is neither searched further nor passed on; /o and /s still count.
        OptionsCase{L"/o /UN /DBG 3", true, false, true, false, 3, L"/DBG 3"},
        OptionsCase{L"/dbg 3 /un /S", false, true, true, false, std::nullopt, L"/S"},
        OptionsCase{L"/un", false, false, true, false, std::nullopt, L""},
        OptionsCase{L"/DBG 3 /S", false, true, false, false, 0x16, L"/DBG 3 /S"},  // the level must come last
        OptionsCase{L"/Un /O", true, false, false, false, std::nullopt, L"/Un /O"},  // no mixed spellings
        OptionsCase{L"/BIN /V 17EF", false, false, false, true, std::nullopt, L"/BIN /V 17EF"},
        OptionsCase{L"", false, false, false, false, std::nullopt, L""}));

TEST(CustomiserName, VersionBytesFromTheFileName) {
    using Bytes = std::array<std::uint8_t, 6>;
    const struct {
        std::wstring name;
        Bytes bytes;
    } cases[] = {
        {L"Config_130509034501.bin", {0x13, 0x05, 0x09, 0x03, 0x45, 0x01}},
        {L"13_05_09_03_45_01.bin", {0x13, 0x05, 0x09, 0x03, 0x45, 0x01}},
        {L"1305.bin", {0x13, 0x05, 0, 0, 0, 0}},
        {L"ABCDEF012345678.bin", {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}},  // only six bytes count
        {L".bin", {0, 0, 0, 0, 0, 0}},
        {L"a", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(hubsetup::VersionBytesFromName(c.name), c.bytes) << c.name.size();
}

TEST(CustomiserName, IdsAreFourCharactersAfterOneSeparator) {
    const auto ids = hubsetup::CustomerIdsFromCommandLine(L"/bin /v 17EF /p3 3473 /P2 2473");
    EXPECT_EQ(ids.vendorId, 0x17EF);
    EXPECT_EQ(ids.productId30, 0x3473);
    EXPECT_EQ(ids.productId20, 0x2473);
    // A shorter value reads what follows it.
    EXPECT_EQ(hubsetup::CustomerIdsFromCommandLine(L"/V 17 /F").vendorId, 0x1700);
    EXPECT_EQ(hubsetup::CustomerIdsFromCommandLine(L"/V").vendorId, 0);
}

TEST(CustomiserName, PackageGoesBesideAnEightCharacterProgramFolder) {
    EXPECT_EQ(hubsetup::CustomisedPackagePath(L"C:\\Tools\\HubSetup\\HubSetup.exe"), L"C:\\Tools\\External\\VLM473xFW.bin");
    EXPECT_EQ(hubsetup::CustomisedPackagePath(L"C:\\HubSetup\\HubSetup.exe"), L"C:\\External\\VLM473xFW.bin");
    // Another length of folder name shifts the cut.
    EXPECT_EQ(hubsetup::CustomisedPackagePath(L"C:\\Tools\\Hubs\\x.exe"), L"C:\\To\\External\\VLM473xFW.bin");
    EXPECT_EQ(hubsetup::CustomisedPackagePath(L"C:\\a\\x.exe"), L"");
}

TEST(PackagedImage, JoinedImageSplitsIntoWhatWasJoined) {
    common::PackagedImage package;
    package.content = {1, 2, 3};
    package.trailer.version = {0x13, 0x05, 0x09, 0x03, 0x45, 0x01};
    package.trailer.flag = 1;
    package.trailer.vendorId = 0x17EF;
    package.trailer.productId30 = 0x3473;
    package.trailer.productId20 = 0x2473;
    package.trailer.manufacturer = std::string(60, 'M');
    const os::Bytes file = common::JoinPackagedImage(package);
    ASSERT_EQ(file.size(), 3 + common::kPackageTrailerSize);
    EXPECT_EQ(file[3 + 7], 0xEF);  // little-endian
    EXPECT_EQ(file.back(), 0);     // the text always ends with a zero byte
    const auto split = common::SplitPackagedImage(file);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->content, package.content);
    EXPECT_EQ(split->trailer.version, package.trailer.version);
    EXPECT_EQ(split->trailer.vendorId, 0x17EF);
    EXPECT_EQ(split->trailer.productId20, 0x2473);
    EXPECT_EQ(split->trailer.manufacturer, std::string(43, 'M'));
}

}  // namespace
