// The bridge's working files: the working image built from a firmware file, the configuration ROM file
// beside it and their removal; and the serial numbers discovery reads.
#include <gtest/gtest.h>

#include <functional>

#include "storflash/serial_numbers.h"
#include "storflash/utility.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/in_process.h"
#include "tests/support/simulated_pc.h"

namespace {

using storflash::CUtility;

// StorFlash's utility in a process of the simulated PC, working in C:\Tools.
struct StorFlashParts {
    // The members are built before this body runs, so the utility can be given its directory here.
    // The Temp paths the tests expect all lie under it.
    explicit StorFlashParts(os::System& system) : system(system) {
        utility.m_szCurDir = L"C:\\Tools";
        log.setLevel(common::kLogAll);
    }
    // Keep this order: `log` needs the system, and `utility` needs both.
    os::System& system;
    common::DebugLog log{system};
    CUtility utility{system, log};
};

class BridgeWorkingFilesTest : public ::testing::Test {
protected:
    // Adds the working directory but not its Temp folder.
    BridgeWorkingFilesTest() { pc.addDirectory(L"C:\\Tools"); }
    // Runs `body` in StorFlash; utility() is the running program's.
    void inStorFlash(const std::function<void()>& body) { storFlash.run(body); }
    CUtility& utility() { return storFlash->utility; }
    // Stores a firmware file and makes it the one the utility will frame. Call it inside
    // inStorFlash, since it reaches into the running utility.
    void firmware(const std::wstring& name, const os::Bytes& bytes) {
        pc.putFile(L"C:\\Tools\\" + name, bytes);
        utility().m_strFWBinFilePath = L"C:\\Tools\\" + name;
    }
    std::wstring trace() const { return pc.debugText(); }

    // Has to precede `storFlash`, which is built on it and must be gone before it.
    tests::SimulatedPc pc;
    tests::InProcess<StorFlashParts> storFlash{pc};
};

TEST_F(BridgeWorkingFilesTest, WorkingImageFramesTheFirmware) {
    inStorFlash([&] {
        firmware(L"fw.bin", tests::Hex("10 20 30"));
        // This text selects the chip-type code put after the firmware bytes; "010" gives 3C.
        utility().m_strFWAndChipType = L"010";
        ASSERT_TRUE(utility().vCreateTempBinDataFile());
        // Read as a frame: length 3 in two bytes, low byte first, the three firmware bytes, the
        // code 3C, and the sum 10 + 20 + 30 = 60 in hex.
        EXPECT_EQ(pc.contents(L"C:\\Tools\\Temp\\TempBinData.bin"), tests::Hex("03 00 10 20 30 3C 60"));
    });
}

TEST_F(BridgeWorkingFilesTest, LengthFieldKeepsTheLowSixteenBitsAndTheChecksumTheLowEight) {
    inStorFlash([&] {
        // 0x12345 bytes do not fit a 16-bit length: 0x2345 remains and is stored as 45 23.
        // Building such an image succeeds; the limit of 65534 firmware bytes is applied by
        // workingImageFits.
        os::Bytes body(0x12345, 0);
        body[0] = 0x34;
        body[1] = 0x12;  // the bytes sum to 0x46
        body[2] = 0xEE;  // 0x134
        body[3] = 0x00;
        firmware(L"big.bin", body);
        utility().m_strFWAndChipType = L"001";
        ASSERT_TRUE(utility().vCreateTempBinDataFile());
        const os::Bytes image = *pc.contents(L"C:\\Tools\\Temp\\TempBinData.bin");
        // The frame adds four bytes: two for the length, one for the code and one for the
        // checksum.
        ASSERT_EQ(image.size(), 0x12345u + 4);
        EXPECT_EQ(image[0], 0x45);
        EXPECT_EQ(image[1], 0x23);
        EXPECT_EQ(image[image.size() - 2], 75);
        // 0x34 + 0x12 + 0xEE = 0x134, of which the low 8 bits are kept. The length and the code
        // are not part of the sum.
        EXPECT_EQ(image.back(), 0x34);
    });
}

TEST_F(BridgeWorkingFilesTest, UnknownChipTypeLeavesNoImageToUse) {
    inStorFlash([&] {
        firmware(L"fw.bin", tests::Hex("10 20 30"));
        utility().m_strFWAndChipType = L"100";
        EXPECT_FALSE(utility().vCreateTempBinDataFile());
        // The file must exist and be empty; a missing file would not compare equal to an empty
        // byte list. An update that finds this file refuses it, so a failed build cannot send an
        // older image.
        EXPECT_EQ(pc.contents(L"C:\\Tools\\Temp\\TempBinData.bin"), os::Bytes{});
        EXPECT_NE(trace().find(L"Wrong m_strFWAndChipType = 100"), std::wstring::npos);
    });
}

TEST_F(BridgeWorkingFilesTest, MissingFirmwareFileFails) {
    inStorFlash([&] {
        utility().m_strFWBinFilePath = L"C:\\Tools\\gone.bin";
        utility().m_strFWAndChipType = L"00";
        EXPECT_FALSE(utility().vCreateTempBinDataFile());
        // The runs of three spaces belong to the logged text and must match exactly.
        EXPECT_NE(trace().find(L"File   not   found"), std::wstring::npos);
    });
}

// A ready working image (what a combined file carries after its configuration) judged against the bridge.
struct ReadyImageCase {
    const char* name;
    // The bridge's own chip text, against which the code inside the image is checked.
    const wchar_t* fwAndChipType;
    os::Bytes image;
    // What the error line says; empty when the image fits and nothing is logged as an error.
    const wchar_t* refusal;
};

class ReadyWorkingImageTest : public BridgeWorkingFilesTest, public ::testing::WithParamInterface<ReadyImageCase> {};

// Checks the verdict and the reason together, so an image refused for the wrong reason fails the
// test as well.
TEST_P(ReadyWorkingImageTest, FitsOrSaysWhyNot) {
    inStorFlash([&] {
        const ReadyImageCase& c = GetParam();
        utility().m_strFWAndChipType = c.fwAndChipType;
        // An empty refusal text marks a case that should fit.
        const bool refused = *c.refusal != L'\0';
        EXPECT_EQ(utility().workingImageFits(c.image), !refused);
        const std::wstring text = trace();
        // The search for the reason starts at the error mark, so the same words in an earlier
        // trace line do not count.
        const std::size_t error = text.find(L"ERR::");
        if (!refused) {
            EXPECT_EQ(error, std::wstring::npos) << text;
            // A fitting image must leave no error line, and there is no reason to look for.
            return;
        }
        ASSERT_NE(error, std::wstring::npos) << text;
        EXPECT_NE(text.find(c.refusal, error), std::wstring::npos) << text;
    });
}

// Code 60 (0x3C) is the one of chip-type text "010"; the three firmware bytes 10 20 30 sum to 0x60.
INSTANTIATE_TEST_SUITE_P(
    Images, ReadyWorkingImageTest,
    ::testing::Values(
        ReadyImageCase{"Whole", L"010", tests::Hex("03 00 10 20 30 3C 60"), L""},
        ReadyImageCase{"Largest", L"010",
                       tests::Concat(tests::Concat(tests::Hex("FE FF"), os::Bytes(0xFFFE, 0)), tests::Hex("3C 00")), L""},
        // The length field holds the low 16 bits of the body's length, but the boot ROM finds the code there.
        ReadyImageCase{"LongBodyByTheLowSixteenBitsOfItsLength", L"010",
                       tests::Concat(tests::Concat(tests::Hex("03 00"), os::Bytes(0x10003, 0)), tests::Hex("3C 00")),
                       L"65539 firmware bytes, but a frame holds 1 to 65534"},
        // 0xFFFF is what erased EEPROM holds: the boot ROM finds no image.
        ReadyImageCase{"BodyOfTheErasedLength", L"010",
                       tests::Concat(tests::Concat(tests::Hex("FF FF"), os::Bytes(0xFFFF, 0)), tests::Hex("3C 00")),
                       L"65535 firmware bytes, but a frame holds 1 to 65534"},
        ReadyImageCase{"EmptyBody", L"010", tests::Hex("00 00 3C 00"), L"0 firmware bytes, but a frame holds"},
        ReadyImageCase{"Nothing", L"010", {}, L"0 bytes cannot hold"},
        ReadyImageCase{"NoRoomForItsFrame", L"010", tests::Hex("00 00 3C"), L"3 bytes cannot hold"},
        ReadyImageCase{"LengthFieldOff", L"010", tests::Hex("04 00 10 20 30 3C 60"),
                       L"length field 4, but 3 firmware bytes follow"},
        ReadyImageCase{"CodeOfAnotherChip", L"010", tests::Hex("03 00 10 20 30 5A 60"),
                       L"chip-type code 90 is not the one of this bridge [010]"},
        ReadyImageCase{"ChipTypeWithoutCode", L"100", tests::Hex("03 00 10 20 30 3C 60"),
                       L"chip-type code 60 is not the one of this bridge [100]"},
        ReadyImageCase{"ChecksumOff", L"010", tests::Hex("03 00 10 20 30 3C 61"),
                       L"checksum 97, but its firmware bytes sum to 96"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeWorkingFilesTest, ConfigurationRomFileIsTheBlockThenTheImageAndBothGoAgain) {
    inStorFlash([&] {
        // A name with an underscore and a second dot, to show that it goes into the ROM file's
        // name whole, after "Config_".
        firmware(L"Fw_Main.Rev2.bin", tests::Hex("01 02"));
        // The suffix matters: "001_B0" gives code 5A, while plain "001" gives 75 (4B).
        utility().m_strFWAndChipType = L"001_B0";
        utility().m_ucConfigBlock.fill(0x11);
        // Called without building the working image first; the ROM file still ends with a complete
        // frame, so the call takes care of that itself.
        ASSERT_TRUE(utility().vCreateConfigRomFile(L"Fw_Main.Rev2.bin"));
        const auto rom = pc.contents(L"C:\\Tools\\Temp\\Config_Fw_Main.Rev2.bin");
        ASSERT_TRUE(rom);
        // The configuration block is 256 bytes here, twice the 128 of the bridge's configuration
        // EEPROM. The image follows directly: length 2, bytes 01 02, code 5A, sum 03.
        EXPECT_EQ(*rom, tests::Concat(os::Bytes(256, 0x11), tests::Hex("02 00 01 02 5A 03")));

        // A file StorFlash did not create. Clean-up must take its own two files and leave this
        // one, and with it the folder, and still report success.
        pc.putFile(L"C:\\Tools\\Temp\\keep.txt", "left by someone");
        EXPECT_TRUE(utility().vDeleteTempFile(L"Fw_Main.Rev2.bin"));
        EXPECT_FALSE(pc.exists(L"C:\\Tools\\Temp\\Config_Fw_Main.Rev2.bin"));
        EXPECT_FALSE(pc.exists(L"C:\\Tools\\Temp\\TempBinData.bin"));
        EXPECT_TRUE(pc.exists(L"C:\\Tools\\Temp\\keep.txt"));
        storFlash.process().files().deleteFile(L"C:\\Tools\\Temp\\keep.txt");
        // The second call finds none of its files, which is not an error, and removes the folder
        // now that it is empty.
        EXPECT_TRUE(utility().vDeleteTempFile(L"Fw_Main.Rev2.bin"));
        EXPECT_FALSE(pc.exists(L"C:\\Tools\\Temp"));
    });
}

struct PathCase {
    const wchar_t* path;
    const wchar_t* serial;
};

// Needs no simulated PC, because the function works on the path text alone.
class InterfacePathSerialTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(InterfacePathSerialTest, SerialBeforeTheUnit) {
    EXPECT_EQ(storflash::InterfacePathSerial(GetParam().path), GetParam().serial);
}

// The serial is the text between the second "#" and "&0". With 35 characters there, five zeros and
// "wd-wcav12345678" are left; exactly 20 are kept whole. An empty serial or a path without that
// part gives an empty text, not an error.
INSTANTIATE_TEST_SUITE_P(
    Paths, InterfacePathSerialTest,
    ::testing::Values(
        PathCase{L"\\\\?\\usbstor#disk&ven_velmora&prod_sata&rev_0100#000000000001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
                 L"000000000001"},
        // Long instance texts keep their last 20 characters before "&0".
        PathCase{L"\\\\?\\usbstor#disk&ven_v&prod_p&rev_1#00000000000000000000wd-wcav12345678&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
                 L"00000wd-wcav12345678"},
        PathCase{L"\\\\?\\usbstor#disk&ven_v&prod_p&rev_1#0123456789abcdefghij&0#{g}", L"0123456789abcdefghij"},
        PathCase{L"\\\\?\\usbstor#disk&ven_v&prod_p&rev_1#&0#{g}", L""},
        PathCase{L"\\\\?\\usbstor#disk", L""},
        PathCase{L"no hash at all", L""}));

TEST(ConfigEepromSerialTest, UnprogrammedBytesReadAsZeros) {
    std::uint8_t eeprom[128];
    // Erased EEPROM reads as FF. Each such byte of the serial becomes the character "0", giving 20
    // of them.
    std::fill_n(eeprom, 128, 0xFF);
    // Starts as false, so the true expected below must have been set by the call.
    bool unprogrammed = false;
    EXPECT_EQ(storflash::ConfigEepromSerial(eeprom, unprogrammed), L"00000000000000000000");
    EXPECT_TRUE(unprogrammed);
    // Offset 4 is where the serial begins, so these two become its first characters and the other
    // 18 still read as "0".
    eeprom[4] = 'A';
    eeprom[5] = 'B';
    EXPECT_EQ(storflash::ConfigEepromSerial(eeprom, unprogrammed), L"AB000000000000000000");
    // The flag was true from the first call, so this also shows that the function clears it. Two
    // programmed bytes are enough for the serial to count as programmed.
    EXPECT_FALSE(unprogrammed);
}

}  // namespace
