// The working image, the configuration table buffer, the export file and the default table as HubFlash's
// update thread and workers leave them on disk and in memory.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "resources/hubflash_ids.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/in_process.h"
#include "tests/support/simulated_pc.h"

namespace {

using namespace hubflash;

constexpr wchar_t kWorkingImage[] = L"C:\\Program\\Temp\\TempBinData.bin";
constexpr wchar_t kPackage[] = L"C:\\Program\\VLM473xFW.bin";
constexpr wchar_t kInstallerFolder[] = L"C:\\Temp\\VLM473xFW";

using tests::Concat;
using tests::Hex;

// Byte i holds first + 3 * i modulo 256, so Table(9) starts 9, 12, 15. As 3 is odd and a table has
// 256 bytes, no value repeats within one table, and a shifted or shortened copy cannot compare
// equal.
ConfigTable Table(std::uint8_t first) {
    ConfigTable table;
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(first + 3 * i);
    return table;
}

os::Bytes Bytes(const ConfigTable& table) { return os::Bytes(table.begin(), table.end()); }

// Filled(0xFF) is the look of an erased table, which the tests expect wherever no valid table was
// taken over.
ConfigTable Filled(std::uint8_t value) {
    ConfigTable table;
    table.fill(value);
    return table;
}

const os::Bytes kBody = Hex("01 02 03 04");
// A frame is the body length in two bytes, low byte first, then the body, a marker byte and the
// low byte of the body's sum: 01 + 02 + 03 + 04 = 0A.
const os::Bytes kPlainFrame = Hex("04 00 01 02 03 04 AA 0A");
// The marker A5 in place of AA announces four more bytes, the CRC-32 of the body, low byte first:
// b63cfbcd is stored as CD FB 3C B6.
const os::Bytes kA2Frame = Hex("04 00 01 02 03 04 A5 0A CD FB 3C B6");
// Version 12 13 06 00 02 01, the flag, no target ids, no manufacturer.
os::Bytes Trailer(std::uint8_t flag) {
    // Six version bytes, the flag and 50 zero bytes make the 57 of a trailer. It goes behind the
    // content, so the content's length is the package's length less 57.
    os::Bytes t = Hex("12 13 06 00 02 01");
    t.push_back(flag);
    t.resize(57, 0);
    return t;
}

// HubFlash in a process of the simulated PC, with eight hubs listed.
struct HubFlashParts {
    // Members are built in the order of their declaration: app needs system and dlg needs app, so
    // the three must stay in that order. All log levels are switched on because the tests look for
    // MSG, WRN and ERR entries alike. Eight entries make 0 to 7 the valid hub numbers.
    explicit HubFlashParts(os::System& system) : system(system) {
        app.pFWUpdateDlg = &dlg;
        app.m_Log.setLevel(common::kLogAll);
        app.pUtility.m_HubList.entries.resize(8);
    }
    os::System& system;
    CMyHubFlashApp app{system};
    CMyHubFlashDlg dlg{app};
};

class WorkingImageTest : public ::testing::Test {
protected:
    // Runs `body` in HubFlash; run(), utility() and control() are the running program's, the run shown by
    // its dialog.
    void inHubFlash(const std::function<void()>& body) { hubFlash.run(body); }
    UpdateRun& run() { return hubFlash->dlg.run(); }
    Utility& utility() { return hubFlash->app.pUtility; }
    sim::ControlState control(int id) { return tests::SimulatedPc::Control(hubFlash.process(), id); }

    tests::SimulatedPc& files() { return pc; }
    // Nothing is returned when the file is missing, so EXPECT_FALSE(workingImage()) asks for
    // absence; an empty file would still count as present.
    std::optional<os::Bytes> workingImage() const { return pc.contents(kWorkingImage); }

    // Searches every debug line collected so far, as a substring within one line. An entry's
    // heading and its message are looked up separately, so two matches do not prove that they came
    // from the same entry.
    bool traced(const std::wstring& text) const {
        for (const auto& line : pc.debugLines()) {
            if (line.find(text) != std::wstring::npos) return true;
        }
        return false;
    }

    // The file must be named before the image is prepared, and a test has to set the run's flags
    // before calling this, since the preparation reads them.
    bool prepare(const std::wstring& path) {
        run().vNameFirmwareFile(path);
        return run().bPrepareWorkingImage();
    }

    // What the installer unpacks beside HubFlash for the driver installation.
    void putInstallerFiles() {
        const std::wstring f = std::wstring(kInstallerFolder) + L"\\FilterDriver";
        for (const wchar_t* name : {L"\\HubFlash.exe", L"\\devconAMD64.exe"}) files().putFile(kInstallerFolder + std::wstring(name), "x");
        for (const wchar_t* name : {L"\\vlmrufdriver.inf", L"\\rundll32.exe", L"\\k9371937.DLL", L"\\msvcrtd.dll",
                                    L"\\i386\\vlmrufdriver.sys", L"\\amd64\\vlmrufdriver.sys"}) {
            files().putFile(f + name, "x");
        }
    }

    // Declared ahead of hubFlash, which is built on it and therefore has to be destroyed first.
    tests::SimulatedPc pc;
    tests::InProcess<HubFlashParts> hubFlash{pc};
};

// --- plain firmware files ---

struct PlainCase {
    const char* name;
    bool a2;
    os::Bytes frame;
};

class PlainFileTest : public WorkingImageTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainFileTest, IsFramedIntoTheWorkingImage) {
    // A failing ASSERT only returns from this lambda. That ends the test's checks as long as
    // nothing follows the inHubFlash call.
    inHubFlash([&] {
        files().putFile(L"C:\\Program\\fw.bin", kBody);
        run().m_bA2Image = GetParam().a2;
        ASSERT_TRUE(prepare(L"C:\\Program\\fw.bin"));
        EXPECT_EQ(workingImage(), GetParam().frame);
        EXPECT_EQ(utility().strTempBinDataFilePath(), kWorkingImage);
        EXPECT_TRUE(traced(L"\r\nMSG::\r\nUtility::vCreateTempBinDataFile:"));
        // The CRC is traced in both cases, although only the A2 frame stores it.
        EXPECT_TRUE(traced(L": DBG: [b63cfbcd]"));
        // Framing reads the firmware file and must leave it as it was.
        EXPECT_EQ(files().contents(L"C:\\Program\\fw.bin"), kBody);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainFileTest,
                         ::testing::Values(PlainCase{"WithoutA2Flag", false, kPlainFrame},
                                           PlainCase{"WithA2Flag", true, kA2Frame}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkingImageTest, AnOldWorkingImageIsReplacedAndItsAbsenceWarned) {
    inHubFlash([&] {
        files().putFile(L"C:\\Program\\fw.bin", kBody);
        FirmwareFile first(L"C:\\Program\\fw.bin");
        ASSERT_TRUE(utility().vCreateTempBinDataFile(first, false));
        EXPECT_TRUE(traced(L"\r\nWRN::\r\nUtility::vCreateTempBinDataFile:"));
        EXPECT_TRUE(traced(L": vCreateTempBinDataFile: No strTempBinDataFilePath[C:\\Program\\Temp\\TempBinData.bin] to Delete  "));

        files().putFile(L"C:\\Program\\fw.bin", Hex("05"));
        // The first call's warning stays among the debug lines, so only lines from this index on
        // can tell whether the second call warned too. It must not, because by then there is an
        // image to delete.
        const std::size_t lines = pc.debugLines().size();
        // A new object is made over the rewritten file, so nothing held by the first one can pass
        // for the new content.
        FirmwareFile second(L"C:\\Program\\fw.bin");
        ASSERT_TRUE(utility().vCreateTempBinDataFile(second, false));
        // One body byte gives length 01 00, the body 05, the marker AA and the sum 05. Nothing of
        // the longer first frame may remain behind it.
        EXPECT_EQ(workingImage(), Hex("01 00 05 AA 05"));
        for (std::size_t i = lines; i < pc.debugLines().size(); ++i) {
            EXPECT_EQ(pc.debugLines()[i].find(L"to Delete"), std::wstring::npos);
        }
    });
}

struct RefusedCase {
    const char* name;
    std::optional<os::Bytes> file;  // nothing: the file is missing
    std::wstring log;
};

class RefusedPlainFileTest : public WorkingImageTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPlainFileTest, LeavesNoWorkingImage) {
    inHubFlash([&] {
        // A refused plain file must also take the earlier image away, or that image could be
        // mistaken for the result of this run.
        files().putFile(kWorkingImage, kPlainFrame);  // of an earlier run
        if (GetParam().file) files().putFile(L"C:\\Program\\fw.bin", *GetParam().file);
        EXPECT_FALSE(prepare(L"C:\\Program\\fw.bin"));
        EXPECT_FALSE(workingImage());
        EXPECT_TRUE(traced(GetParam().log)) << GetParam().log;
        EXPECT_TRUE(traced(L"\r\nERR::\r\nCMyHubFlashDlg::bPrepareWorkingImage:"));
        EXPECT_TRUE(traced(L":  vCreateTempBinDataFile Fail  "));
    });
}

// Windows error 2 means that the file was not found. A body of 65533 bytes needs two length bytes,
// a marker and a sum, 65537 in all and one more than 65536, so 65532 is the longest plain body
// that fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPlainFileTest,
    ::testing::Values(
        RefusedCase{"Missing", std::nullopt,
                    L": vCreateTempBinDataFile: m_strFWBinFilePath : C:\\Program\\fw.bin , dwErrorCode 2"},
        RefusedCase{"Empty", os::Bytes{}, L": vCreateTempBinDataFile: FW[C:\\Program\\fw.bin] body size[0] cannot be framed"},
        // Its frame would not fit in the 64 KiB that the read-back verifies.
        RefusedCase{"TooLarge", os::Bytes(65533, 0x5A),
                    L": vCreateTempBinDataFile: FW[C:\\Program\\fw.bin] body size[65533] cannot be framed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkingImageTest, AnUnwritableWorkingImageFails) {
    inHubFlash([&] {
        files().putFile(L"C:\\Program\\fw.bin", kBody);
        files().addDirectory(L"C:\\Program\\Temp");
        // The firmware file stays readable; the locked folder refuses the write with error 5,
        // access denied.
        pc.machine.files().setLocked(L"C:\\Program\\Temp", true);
        EXPECT_FALSE(prepare(L"C:\\Program\\fw.bin"));
        EXPECT_TRUE(traced(L": vCreateTempBinDataFile: m_strFWBinFilePath : C:\\Program\\fw.bin , dwErrorCode 5"));
    });
}

// --- configuration files ---

class ConfigFileTest : public WorkingImageTest, public ::testing::WithParamInterface<std::wstring> {};

TEST_P(ConfigFileTest, GivesTheTableToTheBufferAndTheImageToTheWorkingFile) {
    inHubFlash([&] {
        // The first 256 bytes are the table and the rest is already a frame, which must reach the
        // working image byte for byte and not be framed a second time. The upper-case path has to
        // find this mixed-case name, as Windows ignores case in file names.
        files().putFile(L"C:\\Program\\Config_121306000201.bin", Concat(Bytes(Table(9)), kA2Frame));
        ASSERT_TRUE(prepare(GetParam()));
        EXPECT_EQ(utility().ConfigTableBuffer(), Table(9));
        EXPECT_EQ(workingImage(), kA2Frame);
        EXPECT_TRUE(traced(L"\r\nWRN::\r\nCMyHubFlashDlg::bConfig_File2TempBinFile:"));
        EXPECT_TRUE(traced(L":  No strTempBinDataFilePath[C:\\Program\\Temp\\TempBinData.bin] to Delete  "));
    });
}

// As /U gives it (upper-cased) and as the folder search finds it.
INSTANTIATE_TEST_SUITE_P(Paths, ConfigFileTest,
                         ::testing::Values(L"C:\\PROGRAM\\CONFIG_121306000201.BIN",
                                           L"C:\\Program\\Config_121306000201.bin"));

struct BadConfigCase {
    const char* name;
    os::Bytes file;
    std::wstring log;
};

class BadConfigFileTest : public WorkingImageTest, public ::testing::WithParamInterface<BadConfigCase> {};

TEST_P(BadConfigFileTest, IsRefusedWithoutTouchingTheHubsTables) {
    inHubFlash([&] {
        files().putFile(L"C:\\Program\\CONFIG_1.BIN", GetParam().file);
        files().putFile(kWorkingImage, kPlainFrame);  // of an earlier run
        EXPECT_FALSE(prepare(L"C:\\Program\\CONFIG_1.BIN"));
        // In three of the cases the file starts with a complete Table(1). The buffer must not
        // receive it before the image behind it has proved valid.
        EXPECT_EQ(utility().ConfigTableBuffer(), Filled(0xFF));
        // Unlike a refused plain file, a refused configuration file leaves the earlier working
        // image in place.
        EXPECT_EQ(workingImage(), kPlainFrame);
        EXPECT_TRUE(traced(L"\r\nERR::\r\nCMyHubFlashDlg::bConfig_File2TempBinFile:"));
        EXPECT_TRUE(traced(GetParam().log)) << GetParam().log;
        EXPECT_TRUE(traced(L":   bConfig_File2TempBinFile Fail !!! "));
    });
}

// 255 bytes are one short of a table. The table alone leaves no bytes for a frame. The third case
// carries the sum 0B where the body gives 0A, and in the last the marker A5 calls for four CRC
// bytes that do not follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfigFileTest,
    ::testing::Values(BadConfigCase{"ShorterThanTheTable", os::Bytes(255, 0x11), L":  mallco Fail !!! "},
                      BadConfigCase{"TableAlone", Bytes(Table(1)),
                                    L": bConfig_File2TempBinFile: strFWBinFilePath[C:\\Program\\CONFIG_1.BIN] holds no "
                                    L"valid framed image[truncated]"},
                      BadConfigCase{"BadChecksum", Concat(Bytes(Table(1)), Hex("04 00 01 02 03 04 AA 0B")),
                                    L"holds no valid framed image[checksum]"},
                      BadConfigCase{"A2WithoutCrc", Concat(Bytes(Table(1)), Hex("04 00 01 02 03 04 A5 0A")),
                                    L"holds no valid framed image[truncated]"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- packaged images ---

struct PackageCase {
    const char* name;
    std::uint8_t flag;  // the Start handler's m_bConfigFile
    bool wow64;
};

class PackagedImageTest : public WorkingImageTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackagedImageTest, IsTakenApartAndTheInstallerFilesRemoved) {
    inHubFlash([&] {
        const bool config = GetParam().flag == 1;
        // Both kinds must end as the same A2 frame: the configuration content brings it along
        // behind its table, while the plain body is framed during preparation, with m_bA2Image set
        // below.
        const os::Bytes content = config ? Concat(Bytes(Table(40)), kA2Frame) : kBody;
        files().putFile(kPackage, Concat(content, Trailer(GetParam().flag)));
        putInstallerFiles();
        pc.machine.os().wow64 = GetParam().wow64;
        // The run's flag is set to the same value as the flag byte in the trailer, so the two
        // agree in each case.
        run().m_bConfigFile = GetParam().flag;
        run().m_bA2Image = 1;

        ASSERT_TRUE(prepare(kPackage));
        // The version is the trailer's first six bytes, each written as two hexadecimal digits: 12
        // 13 06 00 02 01 becomes 121306000201.
        EXPECT_EQ(run().m_strUpdateFWVersion, L"121306000201");
        EXPECT_EQ(control(IDC_UPDATE_VERSION).text, L"121306000201");
        EXPECT_EQ(workingImage(), kA2Frame);
        // Kept until the run has passed.
        EXPECT_TRUE(files().exists(kPackage));
        // The argument tells whether the run passed; after a failed run the package must still be
        // there for another attempt.
        run().vRemoveUsedPackage(false);
        EXPECT_TRUE(files().exists(kPackage));
        run().vRemoveUsedPackage(true);
        EXPECT_FALSE(files().exists(kPackage));
        // The run's firmware file stays the package; its content went on as the file it was unpacked to.
        const std::wstring unpacked = config ? L"./Config_121306000201.bin" : L"./121306000201.bin";
        EXPECT_EQ(run().firmwareFile().path(), kPackage);
        EXPECT_TRUE(traced(L"\r\nMSG::\r\nCMyHubFlashDlg::bPrepareWorkingImage:"));
        EXPECT_TRUE(traced(L": new  fw path=[" + unpacked + L"],"));
        if (config) {
            // The relative path in the trace resolves to C:\Program. The unpacked configuration
            // file stays there, while the unpacked plain body does not.
            EXPECT_EQ(files().contents(L"C:\\Program\\Config_121306000201.bin"), content);
            EXPECT_EQ(utility().ConfigTableBuffer(), Table(40));
        } else {
            EXPECT_FALSE(files().exists(L"C:\\Program\\121306000201.bin"));
        }

        // The folder has to go with all its contents, including the files in i386 and amd64.
        EXPECT_FALSE(files().exists(std::wstring(kInstallerFolder) + L"\\FilterDriver"));
        // The 64-bit tool is removed only when the process runs under WOW64; otherwise it stays.
        EXPECT_EQ(files().exists(std::wstring(kInstallerFolder) + L"\\devconAMD64.exe"), !GetParam().wow64);
        EXPECT_TRUE(files().exists(std::wstring(kInstallerFolder) + L"\\HubFlash.exe"));
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, PackagedImageTest,
                         ::testing::Values(PackageCase{"PlainBody", 0, false}, PackageCase{"ConfigurationFile", 1, true},
                                           // Only flag 1 names a configuration file.
                                           PackageCase{"OtherFlagIsAPlainBody", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkingImageTest, APackageThatCannotBecomeTheWorkingImageIsKeptWhole) {
    inHubFlash([&] {
        // The flag says configuration file, but what precedes the trailer is shorter than a table.
        const os::Bytes package = Concat(os::Bytes(100, 0x22), Trailer(1));
        // The package has 157 bytes, and the 100 left without the trailer are fewer than the
        // table's 256. The failure therefore comes after the trailer was read, and neither an
        // unpacked file nor a working image may be left over.
        files().putFile(kPackage, package);
        run().m_bConfigFile = 1;
        EXPECT_FALSE(prepare(kPackage));
        EXPECT_EQ(files().contents(kPackage), package);
        EXPECT_EQ(run().firmwareFile().path(), kPackage);
        EXPECT_FALSE(files().exists(L"C:\\Program\\Config_121306000201.bin"));
        EXPECT_FALSE(workingImage());
        EXPECT_TRUE(traced(L":   bConfig_File2TempBinFile Fail !!! "));
    });
}

TEST_F(WorkingImageTest, APackageShorterThanItsTrailerIsRefused) {
    inHubFlash([&] {
        // One byte less than the 57 of a trailer, the longest file that must be refused for this
        // reason.
        files().putFile(kPackage, os::Bytes(56, 0));
        EXPECT_FALSE(prepare(kPackage));
        EXPECT_TRUE(files().exists(kPackage));
        EXPECT_TRUE(traced(L": m_strFWBinFilePath[C:\\Program\\VLM473xFW.bin] of 56 bytes is shorter than its trailer"));
    });
}

TEST_F(WorkingImageTest, WithoutTheDriverFolderOnlyTheToolGoes) {
    inHubFlash([&] {
        // FilterDriver is missing here, which must not keep the tool from being removed. The
        // installer folder itself stays even when nothing is left in it.
        files().putFile(std::wstring(kInstallerFolder) + L"\\devconAMD64.exe", "x");
        pc.machine.os().wow64 = true;
        utility().vRemoveInstallerFiles();
        EXPECT_FALSE(files().exists(std::wstring(kInstallerFolder) + L"\\devconAMD64.exe"));
        EXPECT_TRUE(files().exists(kInstallerFolder));
    });
}

// --- export files ---

TEST_F(WorkingImageTest, ExportFileHoldsTheTableAndTheFrame) {
    inHubFlash([&] {
        // The buffer is 64 KiB of erased flash with a frame at its start. The export must take the
        // frame's end from its length and marker: 2 + 4 + 2 + 4 = 12 bytes, giving a file of 268
        // with none of the FF filling.
        os::Bytes flash(0x10000, 0xFF);
        std::copy(kA2Frame.begin(), kA2Frame.end(), flash.begin());
        ASSERT_TRUE(utility().bWriteExportFile(1, Table(5), flash.data(), flash.size()));
        EXPECT_EQ(files().contents(L"C:\\Program\\Temp\\VLM473xFW[1].bin"), Concat(Bytes(Table(5)), kA2Frame));
    });
}

TEST_F(WorkingImageTest, ErasedFlashGivesNoExportFile) {
    inHubFlash([&] {
        // Read as a frame, erased flash claims a body of FF FF, or 65535 bytes, which with its
        // four framing bytes would run past the 65536 of the buffer.
        const os::Bytes flash(0x10000, 0xFF);
        EXPECT_FALSE(utility().bWriteExportFile(0, Table(5), flash.data(), flash.size()));
        EXPECT_FALSE(files().exists(L"C:\\Program\\Temp\\VLM473xFW[0].bin"));
        EXPECT_TRUE(traced(L"\r\nERR::\r\nUtility::bWriteExportFile:"));
    });
}

// --- default configuration table ---

TEST_F(WorkingImageTest, DefaultTableGoesToTheHubAndTheSharedBuffer) {
    inHubFlash([&] {
        // The entry starts with other contents, so the checks below can only pass if the default
        // was written; Table(1) ends in FB FE, not AA BC.
        utility().m_HubList.entries[2].ucConfigTable = Table(1);
        utility().vSetMConfigInfo(2);
        const ConfigTable& table = utility().m_HubList.entries[2].ucConfigTable;
        // The length 8 is given explicitly because the terminating zero belongs to the field, and
        // a string built from the literal alone would stop before it.
        EXPECT_EQ(std::string(table.begin() + 24, table.begin() + 32), std::string("Velmora\0", 8));
        EXPECT_EQ(std::string(table.begin() + 68, table.begin() + 76), std::string("VLM473x\0", 8));
        EXPECT_EQ(table[254], 0xAA);
        EXPECT_EQ(table[255], 0xBC);
        EXPECT_EQ(utility().ConfigTableBuffer(), table);
        // The neighbouring entry keeps the zeros it got when the list was resized, so only the
        // numbered hub was written.
        EXPECT_EQ(utility().m_HubList.entries[1].ucConfigTable, ConfigTable{});
    });
}

TEST_F(WorkingImageTest, AnInvalidSelectorErasesBothTables) {
    inHubFlash([&] {
        // Selector 2 stands for no table. Hub and buffer are then both filled with FF rather than
        // left with their former contents.
        utility().m_ucSelectConfigType = 2;
        utility().vSetMConfigInfo(0);
        EXPECT_EQ(utility().m_HubList.entries[0].ucConfigTable, Filled(0xFF));
        EXPECT_EQ(utility().ConfigTableBuffer(), Filled(0xFF));
        EXPECT_TRUE(traced(L"\r\nMSG::\r\nUtility::vSetMConfigInfo:"));
        EXPECT_TRUE(traced(L": InValid Config Table[2]"));
    });
}

TEST_F(WorkingImageTest, SelectorZeroAlsoGivesTheDefault) {
    inHubFlash([&] {
        utility().m_ucSelectConfigType = 0;
        // 7 is also the last valid hub number of the eight.
        utility().vSetMConfigInfo(7);
        EXPECT_EQ(utility().m_HubList.entries[7].ucConfigTable[255], 0xBC);
    });
}

TEST_F(WorkingImageTest, AHubNumberPastTheListChangesNothing) {
    inHubFlash([&] {
        // The buffer gets a known table first, so that a write to it would show. Hub number 8
        // equals the list's size and is the first one past its end.
        utility().vSetConfigTableBuffer(Table(3));
        utility().vSetMConfigInfo(8);
        EXPECT_EQ(utility().ConfigTableBuffer(), Table(3));
        EXPECT_TRUE(traced(L": vSetMConfigInfo: ucTargetNumber[8] is no hub list entry"));
    });
}

}  // namespace
