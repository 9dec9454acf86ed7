// The byte and name rules of HubFlash's firmware files, against bytes written out by hand.
#include "hubflash/firmware_image.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/packaged_image.h"
#include "hubflash/default_config_table.h"
#include "tests/support/hex_bytes.h"

namespace {

using namespace hubflash;

using tests::Concat;
using tests::Hex;

// --- the frame ---

TEST(FrameContractTest, Crc32IsThatOfIeee8023) {
    // The nine ASCII digits are the customary check input for CRC-32, so the expected value can be
    // compared with any published table of CRC parameters.
    const std::string check = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // The same four bytes are the body in the frame cases below, where 0xB63CFBCD appears low byte
    // first as CD FB 3C B6.
    const os::Bytes body = Hex("01 02 03 04");
    EXPECT_EQ(Crc32(body.data(), body.size()), 0xB63CFBCDu);
}

// Known CRCs of whole inputs: the register carried from byte to byte, from its start to its final inversion.
TEST(FrameContractTest, Crc32OfLongerInputs) {
    struct Case {
        const char* name;
        os::Bytes data;
        std::uint32_t crc;
    };
    os::Bytes everyValue;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int value = 0; value < 256; ++value) everyValue.push_back(static_cast<std::uint8_t>(value));
    const Case cases[] = {
        {"nothing", {}, 0x00000000u},
        {"four zero bytes", os::Bytes(4, 0x00), 0x2144DF1Cu},
        {"every byte value once, rising", everyValue, 0x29058C73u},
        {"the longest body, erased", os::Bytes(kMaxFirmwareBodySize, 0xFF), 0x5F122A0Au},
    };
    // For the empty input the register keeps its start value 0xFFFFFFFF, and the final inversion
    // turns that into 0.
    for (const Case& c : cases) EXPECT_EQ(Crc32(c.data.data(), c.data.size()), c.crc) << c.name;
}

// Inputs of one byte value repeated, of every value, against the division done bit by bit: alone, in a
// block of eight, in a block and one more, in two blocks and one more. Each look-up in a block sees every
// value its place can give.
TEST(FrameContractTest, Crc32OfEachByteValueIsThatOfTheBitwiseDivision) {
    // The reference works without a table: each byte goes into the low end of the register, which
    // is then shifted right eight times. 0xEDB88320 is the CRC-32 polynomial in reversed bit
    // order, which fits this low-bit-first direction.
    auto bitwise = [](const os::Bytes& data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::uint8_t byte : data) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        return ~crc;
    };
    for (std::size_t length : {1, 8, 9, 17}) {
        for (int value = 0; value < 256; ++value) {
            const os::Bytes data(length, static_cast<std::uint8_t>(value));
            EXPECT_EQ(Crc32(data.data(), data.size()), bitwise(data)) << length << " bytes of " << value;
        }
    }
}

struct FrameCase {
    // The instantiation uses this text as the test's name, so it must be unique within the list
    // and hold only letters, digits and underscores.
    const char* name;
    os::Bytes body;
    bool a2;
    // An empty optional stands for a body that must be refused.
    std::optional<os::Bytes> frame;
};

class FrameFirmwareBodyTest : public ::testing::TestWithParam<FrameCase> {};

// A frame is the body length in two bytes, low byte first, then the body, a marker (AA, or A5 for
// A2) and the low byte of the body's sum. A2 adds the CRC-32 of the body, low byte first. For 01
// 02 03 04 the sum is 0A; for FF FF it is 0x1FE, of which FE is kept. Comparing the optionals
// covers refusals too.
TEST_P(FrameFirmwareBodyTest, GivesTheFlashForm) { EXPECT_EQ(FrameFirmwareBody(GetParam().body, GetParam().a2), GetParam().frame); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFirmwareBodyTest,
    ::testing::Values(FrameCase{"Plain", Hex("01 02 03 04"), false, Hex("04 00 01 02 03 04 AA 0A")},
                      FrameCase{"A2WithCrcLowByteFirst", Hex("01 02 03 04"), true,
                                Hex("04 00 01 02 03 04 A5 0A CD FB 3C B6")},
                      FrameCase{"ChecksumKeepsTheLowByte", Hex("FF FF"), false, Hex("02 00 FF FF AA FE")},
                      FrameCase{"EmptyBodyIsRefused", {}, false, std::nullopt},
                      // 2 + 65532 + 2 bytes fill the 64 KiB that the read-back verifies, one more does not fit.
                      FrameCase{"LargestPlainBody", os::Bytes(65532, 0), false,
                                Concat(Concat(Hex("FC FF"), os::Bytes(65532, 0)), Hex("AA 00"))},
                      FrameCase{"PlainBodyTooLarge", os::Bytes(65533, 0), false, std::nullopt},
                      FrameCase{"A2BodyTooLarge", os::Bytes(65529, 0), true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// GoogleTest wants one fixture class per suite. This plain TEST can share the name because the
// parameterised cases are registered under the prefix "Cases/".
TEST(FrameFirmwareBodyTest, LargestA2BodyFillsTheReadBack) {
    // An A2 frame spends 2 + 2 + 4 bytes around its body, so 65528 is the largest body that fits
    // in 65536 bytes. The case list above refuses 65529.
    const auto frame = FrameFirmwareBody(os::Bytes(65528, 0), true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 0x10000u);
    // 65528 is 0xFFF8, stored low byte first.
    EXPECT_EQ(os::Bytes(frame->begin(), frame->begin() + 2), Hex("F8 FF"));
    // The CRC-32 of 65528 zero bytes.
    EXPECT_EQ(os::Bytes(frame->end() - 6, frame->end()), Hex("A5 00 5B CA 83 0A"));
}

struct CheckCase {
    const char* name;
    os::Bytes image;
    // One problem is reported per image, so each faulty case is built to show which answer wins.
    // Erased flash, for example, reads as a length of 65535 that the six bytes cannot hold, yet
    // the answer is Erased and not Truncated.
    FrameProblem problem;
};

class CheckFramedImageTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckFramedImageTest, FindsWhatKeepsAHubFromBootingIt) {
    // The size goes in beside the pointer because an image may be empty. That case has to be
    // judged by its size, as there is no length field to read.
    EXPECT_EQ(CheckFramedImage(GetParam().image.data(), GetParam().image.size()), GetParam().problem);
}

// Bytes behind a complete frame are accepted: 01 00 5A AA 5A is a whole frame, and the two zeros
// after it do no harm. The total size still counts. The last case has a valid frame in front, but
// 5 + 65532 = 65537 bytes are one more than 64 KiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFramedImageTest,
    ::testing::Values(CheckCase{"Plain", Hex("04 00 01 02 03 04 AA 0A"), FrameProblem::None},
                      CheckCase{"A2", Hex("04 00 01 02 03 04 A5 0A CD FB 3C B6"), FrameProblem::None},
                      CheckCase{"BytesAfterTheFrame", Hex("01 00 5A AA 5A 00 00"), FrameProblem::None},
                      CheckCase{"Nothing", {}, FrameProblem::Truncated},
                      CheckCase{"HalfALengthField", Hex("04"), FrameProblem::Truncated},
                      CheckCase{"BodyCutShort", Hex("04 00 01 02 03"), FrameProblem::Truncated},
                      CheckCase{"A2WithoutItsCrc", Hex("04 00 01 02 03 04 A5 0A"), FrameProblem::Truncated},
                      CheckCase{"NoBody", Hex("00 00 AA 00"), FrameProblem::NoBody},
                      CheckCase{"ErasedFlash", Hex("FF FF FF FF FF FF"), FrameProblem::Erased},
                      CheckCase{"UnknownMarker", Hex("04 00 01 02 03 04 55 0A"), FrameProblem::Marker},
                      CheckCase{"WrongChecksum", Hex("04 00 01 02 03 04 AA 0B"), FrameProblem::Checksum},
                      CheckCase{"WrongCrc", Hex("04 00 01 02 03 04 A5 0A CD FB 3C B7"), FrameProblem::Crc},
                      CheckCase{"LargerThanTheReadBack", Concat(Hex("01 00 5A AA 5A"), os::Bytes(0x10000 - 4, 0)),
                                FrameProblem::TooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// --- versions and names ---

struct A2Case {
    // Where 02 stands matters, not whether it occurs, so one case has 02 in the first and fourth
    // bytes and 00 in the fifth.
    const char* name;
    std::wstring version;
    bool a2;
};

class A2VersionTest : public ::testing::TestWithParam<A2Case> {};

// Two characters make one byte, so the fifth byte is the ninth and tenth character: 12 13 06 00 02
// 01 gives 02. Ten characters are therefore enough, and nine or fewer give false.
TEST_P(A2VersionTest, ReadsTheFifthByte) { EXPECT_EQ(IsA2Version(GetParam().version), GetParam().a2); }

INSTANTIATE_TEST_SUITE_P(Cases, A2VersionTest,
                         ::testing::Values(A2Case{"FifthByte02", L"121306000201", true},
                                           A2Case{"FifthByte01", L"121306000101", false},
                                           A2Case{"FifthByte03", L"121306000301", false},
                                           A2Case{"02ElsewhereOnly", L"021306020001", false},
                                           A2Case{"TenCharacters", L"1213060002", true},
                                           A2Case{"TooShort", L"121306000", false},
                                           A2Case{"Empty", L"", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    std::wstring path;
    std::wstring version;
};

class VersionFromFileNameTest : public ::testing::TestWithParam<NameCase> {};

// Underscores have to go before the twelve characters are counted. "1213_0600_0201" has 14
// characters, and cutting first would leave "13_0600_0201", which loses the leading 12. A name
// with fewer than twelve characters is returned whole, even when it is no version, as with "hub".
TEST_P(VersionFromFileNameTest, TakesTheLastTwelveCharactersOfTheName) {
    EXPECT_EQ(VersionFromFileName(GetParam().path), GetParam().version);
}

// In the last case the only "." belongs to the folder, so the path is cut to "C:\V1" and the name
// that remains is "V1". Callers cannot take the result for a version without looking at it.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFromFileNameTest,
    ::testing::Values(NameCase{"Separators", L"C:\\FW\\1213_0600_0201.BIN", L"121306000201"},
                      NameCase{"Prefix", L"C:\\VELMORA\\CONFIG_121306000201.BIN", L"121306000201"},
                      NameCase{"ShortName", L"C:\\FW\\hub.bin", L"hub"},
                      NameCase{"NoFolder", L"1213060002.bin", L"1213060002"},
                      // The text is cut at the last "." before the name is taken from it.
                      NameCase{"DotOnlyInAFolder", L"C:\\V1.2\\121306000201", L"V1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
    const char* name;
    std::wstring path;
    // The two flags are separate answers, and a plain image gives false for both.
    bool configFile;
    bool packagedImage;
};

class FileKindTest : public ::testing::TestWithParam<KindCase> {};

// Upper and lower case make no difference to either check. The folder alone does not make a
// packaged image: fw.bin in the VLM473xFW folder is still a plain file.
TEST_P(FileKindTest, KnowsTheKindByName) {
    EXPECT_EQ(IsConfigFilePath(GetParam().path), GetParam().configFile);
    EXPECT_EQ(IsPackagedImagePath(GetParam().path), GetParam().packagedImage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileKindTest,
    ::testing::Values(KindCase{"ConfigGivenWithU", L"C:\\VELMORA\\CONFIG_121306000201.BIN", true, false},
                      KindCase{"ConfigFoundInTheFolder", L"C:\\Velmora\\Config_121306000201.bin", true, false},
                      KindCase{"Plain", L"C:\\Velmora\\121306000201.bin", false, false},
                      KindCase{"Packaged", L"C:\\Temp\\VLM473xFW\\VLM473xFW.bin", false, true},
                      KindCase{"PackagedGivenWithU", L"C:\\TEMP\\VLM473XFW\\VLM473XFW.BIN", false, true},
                      KindCase{"PlainInTheInstallerFolder", L"C:\\Temp\\VLM473xFW\\fw.bin", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The temporary and export files go into the Temp folder below the given one, with the export
// number in square brackets. Unpacked files are named relative to the current directory, and the
// Config_ prefix is the one that IsConfigFilePath looks for.
TEST(FirmwareFileNamesTest, FollowTheirFormats) {
    EXPECT_EQ(TempBinDataFilePath(L"C:\\Velmora"), L"C:\\Velmora\\Temp\\TempBinData.bin");
    EXPECT_EQ(ExportFilePath(L"C:\\Velmora", 1), L"C:\\Velmora\\Temp\\VLM473xFW[1].bin");
    EXPECT_EQ(UnpackedFilePath(L"121306000201", false), L"./121306000201.bin");
    EXPECT_EQ(UnpackedFilePath(L"121306000201", true), L"./Config_121306000201.bin");
}

// --- configuration and export files ---

ConfigTable Table(std::uint8_t first) {
    // The values rise by one from `first` and wrap after 255, so neighbouring entries differ and a
    // shifted or swapped table is noticed. Table(7) starts with 07 08 and reaches 00 at index 249.
    ConfigTable table;
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(first + i);
    return table;
}

// Flattens the table to the byte sequence it has at the front of a configuration or export file,
// so that it can be joined to an image or compared with literal bytes.
os::Bytes Bytes(const ConfigTable& table) { return os::Bytes(table.begin(), table.end()); }

// The split is made by position alone. The table comes back as it was written, and everything
// behind it is handed on as the image.
TEST(SplitConfigFileTest, TableFirstThenTheImageUnchanged) {
    const os::Bytes image = Hex("04 00 01 02 03 04 AA 0A");
    const auto parts = SplitConfigFile(Concat(Bytes(Table(7)), image));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->table, Table(7));
    EXPECT_EQ(parts->image, image);
}

// Exactly one table is the shortest input accepted. The image is then empty rather than an error,
// so a caller has to check for that itself.
TEST(SplitConfigFileTest, ATableAloneLeavesNoImage) {
    const auto parts = SplitConfigFile(Bytes(Table(0)));
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts->image.empty());
}

// 255 bytes are one short of a table.
TEST(SplitConfigFileTest, AFileShorterThanTheTableIsRefused) { EXPECT_FALSE(SplitConfigFile(os::Bytes(255, 0x11))); }

struct ExportCase {
    const char* name;
    os::Bytes flash;  // what was read back; 0xFF fills the rest of 64 KiB
    std::optional<os::Bytes> frame;
};

class ExportFileTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportFileTest, HoldsTheTableAndTheWholeFrame) {
    // A full read-back is imitated: 64 KiB of erased flash with the case's bytes laid over its
    // start.
    os::Bytes flash(0x10000, 0xFF);
    std::copy(GetParam().flash.begin(), GetParam().flash.end(), flash.begin());
    // The length field decides how much is exported. With nothing laid over it, the field reads FF
    // FF, which asks for 2 + 65535 + 2 = 65539 bytes from a read of 65536, and the export is
    // refused.
    const auto content = ExportFileContent(Table(3), flash.data(), flash.size());
    if (!GetParam().frame) {
        EXPECT_FALSE(content);
        return;
    }
    // Comparing the whole content also shows that the 0xFF fill behind the frame is left out of
    // the file.
    EXPECT_EQ(content, Concat(Bytes(Table(3)), *GetParam().frame));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportFileTest,
    ::testing::Values(ExportCase{"Plain", Hex("04 00 01 02 03 04 AA 0A"), Hex("04 00 01 02 03 04 AA 0A")},
                      // An export that dropped the CRC would be refused by every A2 hub it was written to.
                      ExportCase{"A2KeepsItsCrc", Hex("04 00 01 02 03 04 A5 0A CD FB 3C B6"),
                                 Hex("04 00 01 02 03 04 A5 0A CD FB 3C B6")},
                      ExportCase{"ErasedFlashReachesPastTheRead", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The marker A5 calls for 2 + 4 + 2 + 4 = 12 bytes and only 11 were read. A frame that lacks just
// its last CRC byte must not be exported as if it were complete.
TEST(ExportFileTest, AFrameCutByTheReadIsRefused) {
    const os::Bytes flash = Hex("04 00 01 02 03 04 A5 0A CD FB 3C");
    EXPECT_FALSE(ExportFileContent(Table(0), flash.data(), flash.size()));
}

// --- packaged image ---

// A trailer written out: version 12 13 06 00 02 01, flag, vendor id 0x7408, product ids 0x3473 and 0x2472,
// manufacturer "Maker" zero-padded to 44 bytes.
os::Bytes Trailer(std::uint8_t flag) {
    // The offsets follow from the sizes: version at 0, flag at 6, vendor id at 7, product ids at 9
    // and 11, manufacturer at 13. With its 44 bytes the trailer ends at 57. The ids are stored low
    // byte first, so 08 74 is 0x7408.
    os::Bytes t = Hex("12 13 06 00 02 01");
    t.push_back(flag);
    t = Concat(t, Hex("08 74 73 34 72 24 4D 61 6B 65 72"));
    t.resize(57, 0);
    return t;
}

TEST(SplitPackagedImageTest, SplitsContentAndTrailer) {
    const os::Bytes content = Hex("01 02 03 04");
    // The trailer is found from the end of the file, as its last 57 bytes, because the content in
    // front can have any length.
    const auto package = common::SplitPackagedImage(Concat(content, Trailer(1)));
    ASSERT_TRUE(package);
    EXPECT_EQ(package->content, content);
    const common::PackageTrailer& t = package->trailer;
    EXPECT_EQ(t.versionText(), L"121306000201");
    EXPECT_EQ(t.flag, 1);
    EXPECT_TRUE(t.bConfigFile());
    EXPECT_EQ(t.vendorId, 0x7408);
    EXPECT_EQ(t.productId30, 0x3473);
    EXPECT_EQ(t.productId20, 0x2472);
    // The zero padding is not part of the text.
    EXPECT_EQ(t.manufacturer, "Maker");
}

// The check is for the value 1, not for anything other than zero. A file made of the trailer alone
// is accepted too and gives empty content.
TEST(SplitPackagedImageTest, OnlyFlagOneMeansAConfigurationFile) {
    for (std::uint8_t flag : {0, 2, 0xFF}) {
        const auto package = common::SplitPackagedImage(Trailer(flag));
        ASSERT_TRUE(package);
        EXPECT_TRUE(package->content.empty());
        // The cast makes the message show a number; a std::uint8_t would be printed as a
        // character.
        EXPECT_FALSE(package->trailer.bConfigFile()) << int(flag);
    }
}

TEST(SplitPackagedImageTest, AManufacturerFieldWithoutEndStopsAtItsSize) {
    os::Bytes file = Trailer(0);
    // Offset 13 is where the manufacturer begins, so the fill leaves no zero byte up to the end of
    // the file. The text has to end after 57 - 13 = 44 characters and not run on in search of a
    // terminator.
    std::fill(file.begin() + 13, file.end(), 'x');
    const auto package = common::SplitPackagedImage(file);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->trailer.manufacturer, std::string(44, 'x'));
}

TEST(SplitPackagedImageTest, AFileShorterThanTheTrailerIsRefused) {
    os::Bytes file = Trailer(0);
    file.pop_back();
    EXPECT_FALSE(common::SplitPackagedImage(file));
}

// --- default configuration table ---

TEST(DefaultConfigTableTest, HoldsTheMakersDefaultsAndItsChecksum) {
    // Bytes 4 to 254 add up to 52156 = 0xCBBC: the checksum is 0xBC.
    const os::Bytes expected = Hex(
        "FF FF FF FF 31 32 33 34 35 36 37 38 39 41 42 43 "
        "44 45 46 00 FF FF FF FF 56 65 6C 6D 6F 72 61 00 "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF 56 4C 4D 34 37 33 78 00 FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 00 00 08 74 52 3B 00 01 FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
        "FF FF FF FF FF FF FF FF 52 2B FF FF FF FF AA BC");
    // The table is typed as sixteen rows of sixteen bytes. The count is checked first because one
    // missing or doubled byte would shift all that follow and make the comparison below hard to
    // read.
    ASSERT_EQ(expected.size(), 256u);
    EXPECT_EQ(Bytes(DefaultConfigTable()), expected);
}

}  // namespace

// The unnamed namespace is closed here, but its using directive still reaches this code, so
// hubflash names need no prefix. The types below have external linkage, so no other source of the
// same test program may define different ones under these names.
struct VerifiedLengthCase {
    const char* name;
    std::size_t body, file, read, compared;
};

class VerifiedContentLengthTest : public ::testing::TestWithParam<VerifiedLengthCase> {};

// A body above 256 bytes is compared up to 256 bytes before its end, so 257 bytes leave just 1. At
// 256 or fewer the result is the smaller of file size and bytes read: 264 of 288, or 32 when a
// file of 36 bytes was read only that far.
TEST_P(VerifiedContentLengthTest, LeavesOutTheLast256BytesOnlyOfALargerBody) {
    const VerifiedLengthCase& c = GetParam();
    EXPECT_EQ(VerifiedContentLength(c.body, c.file, c.read), c.compared);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifiedContentLengthTest,
    ::testing::Values(VerifiedLengthCase{"LargeBody", 0xA000, 0xA008, 0xA020, 0xA000 - 256},
                      VerifiedLengthCase{"BodyOneAbove", 257, 265, 288, 1},
                      // A body of 256 bytes or fewer is compared whole, frame included, as far as read.
                      VerifiedLengthCase{"BodyOf256", 256, 264, 288, 264},
                      VerifiedLengthCase{"ShortPlainBody", 4, 8, 32, 8},
                      VerifiedLengthCase{"ShortA2BodyCutByTheRead", 28, 36, 32, 32},
                      VerifiedLengthCase{"EmptyRead", 4, 8, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionPartsCase {
    const char* name;
    std::wstring text;
    // The head is signed and the tail unsigned; the tail takes eight hex digits and so can use all
    // 32 bits.
    std::int32_t head;
    std::uint32_t tail;
};

class SplitVersionTextTest : public ::testing::TestWithParam<VersionPartsCase> {};

// The text is read as hexadecimal, in either case: "130509030201" gives 0x1305 and 0x09030201.
// Below twelve digits the two parts overlap, so "1207" appears in both, and an empty text gives
// zero for both.
TEST_P(SplitVersionTextTest, ReadsTheFirstFourAndLastEightDigits) {
    const VersionParts parts = SplitVersionText(GetParam().text);
    EXPECT_EQ(parts.head, GetParam().head);
    EXPECT_EQ(parts.tail, GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitVersionTextTest,
                         ::testing::Values(VersionPartsCase{"Full", L"130509030201", 0x1305, 0x09030201u},
                                           VersionPartsCase{"LowerCase", L"1305090302ab", 0x1305, 0x090302ABu},
                                           VersionPartsCase{"Empty", L"", 0, 0},
                                           VersionPartsCase{"Short", L"1207", 0x1207, 0x1207}),
                         [](const auto& info) { return std::string(info.param.name); });
