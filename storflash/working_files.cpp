// The bridge's working files (CUtility): the working image "TempBinData.bin" that the firmware write
// sends, and the configuration ROM file beside it, both in the folder "Temp" under the program's folder.
#include <exception>

#include "common/byte_order.h"
#include "common/wformat.h"
#include "os/files.h"
#include "storflash/bridge_contract.h"
#include "storflash/utility.h"

namespace storflash {
namespace {

constexpr wchar_t kConfigRomPrefix[] = L"Config_";
constexpr wchar_t kConfigRomExtension[] = L"bin";

// The shipped file's name without its folder and its extension.
std::wstring StemOf(const std::wstring& fileName) {
    // The folder goes first, so a dot in a folder name cannot cut the stem short.
    const std::size_t slash = fileName.rfind(L'\\');
    const std::wstring name = slash == std::wstring::npos ? fileName : fileName.substr(slash + 1);
    // Only the last extension is dropped: "a.b.bin" gives "a.b". Without a dot, rfind returns npos
    // and substr keeps the whole name.
    return name.substr(0, name.rfind(L'.'));
}

// With folder "C:\SF" and file name "D:\in\fw12.bin" this gives "C:\SF\Temp\Config_fw12.bin".
// Creation and deletion both build the path here, so they must be given the same file name to meet
// the same file.
std::wstring ConfigRomFilePath(const std::wstring& folder, const std::wstring& fileName) {
    return common::FormatWide(L"%s\\%s\\%s%s.%s", folder, kWorkFolder, kConfigRomPrefix, StemOf(fileName),
                              kConfigRomExtension);
}

}  // namespace

std::optional<std::uint8_t> CUtility::workingImageCode(const char* function) {
    const std::optional<std::uint8_t> code = ChipTypeCode(m_strFWAndChipType);
    // The name logged is the caller's, but the line number is the one here.
    if (!code) log_.Msg(L"\r\n%S:%d: Wrong m_strFWAndChipType = %s", function, __LINE__, m_strFWAndChipType);
    return code;
}

// Checks the frame that vCreateTempBinDataFile writes: two length bytes, the firmware, the
// chip-type code, the checksum. The order of the tests matters, since each relies on the sizes
// proven before it. An image of 1004 bytes has n = 1000, so its length field must read 1000, its
// code stands at body[1000] and its checksum at body[1001].
bool CUtility::workingImageFits(const os::Bytes& image) {
    constexpr char kFunction[] = "CUtility::workingImageFits";
    // Must come first: the sizes are unsigned, so subtracting the frame from a shorter image would
    // wrap to a huge n.
    if (image.size() < kWorkingFrameSize) {
        log_.Err(L"\r\n%S:%d: working image refused: %u bytes cannot hold its length field, chip-type code and "
                 L"checksum",
                 kFunction, __LINE__, image.size());
        return false;
    }
    const std::size_t n = image.size() - kWorkingFrameSize;
    // The boot ROM finds the firmware by the length field alone: one that cannot hold n leaves the bridge in
    // its ROM code.
    if (!FramableFirmwareSize(n)) {
        log_.Err(L"\r\n%S:%d: working image refused: %u firmware bytes, but a frame holds 1 to %u", kFunction,
                 __LINE__, n, kMaxFramedFirmware);
        return false;
    }
    const unsigned lengthField = common::GetLe16(image.data());
    if (lengthField != n) {
        log_.Err(L"\r\n%S:%d: working image refused: length field %u, but %u firmware bytes follow", kFunction,
                 __LINE__, lengthField, n);
        return false;
    }
    const std::uint8_t* body = image.data() + kWorkingLengthFieldSize;
    const std::optional<std::uint8_t> code = workingImageCode(kFunction);
    // The test for a missing code stands first because *code may only be read when there is one.
    // An unknown chip type therefore refuses every image, after workingImageCode has logged its
    // own line.
    if (!code || body[n] != *code) {
        log_.Err(L"\r\n%S:%d: working image refused: chip-type code %u is not the one of this bridge [%s]", kFunction,
                 __LINE__, body[n], m_strFWAndChipType);
        return false;
    }
    // The checksum covers the n firmware bytes alone, not the length field or the chip-type code,
    // just as it is computed when the image is built.
    const std::uint8_t checksum = WorkingImageChecksum(body, n);
    if (body[n + 1] != checksum) {
        log_.Err(L"\r\n%S:%d: working image refused: checksum %u, but its firmware bytes sum to %u", kFunction,
                 __LINE__, body[n + 1], checksum);
        return false;
    }
    return true;
}

// Frames the firmware file at m_strFWBinFilePath for the chip in m_strFWAndChipType, so both must
// be set before the call. Failures, exceptions included, are logged and returned as false. The old
// image is deleted before the firmware is read, so a failed call does not bring it back.
bool CUtility::vCreateTempBinDataFile() {
    constexpr char kFunction[] = "CUtility::vCreateTempBinDataFile";
    const std::wstring strTempBinDataFilePath = this->strTempBinDataFilePath();
    try {
        os::FileSystem& files = system_.files();
        // The result is not looked at, as the folder may exist already; a folder that could not be
        // made shows up when the file is written.
        files.createDirectory(strWorkFolder());
        // Having nothing to delete is normal on a first run, so this is logged and the work goes
        // on.
        if (!files.deleteFile(strTempBinDataFilePath)) {
            log_.Msg(L"\r\n%S:%d: vCreateTempBinDataFile: No strTempBinDataFilePath[%s] to Delete  ", kFunction,
                     __LINE__, strTempBinDataFilePath);
        }
        // Writing an empty file first shows that the path can be written before the firmware is
        // read. If a later step returns false, this file stays until vDeleteTempFile or the next
        // call deletes it.
        if (!files.writeFile(strTempBinDataFilePath, {})) {
            log_.Msg(L"\r\n%S:%d: vCreateTempBinDataFile: m_strFWBinFilePath : %s , dwErrorCode %d", kFunction,
                     __LINE__, m_strFWBinFilePath, system_.lastError());
            return false;
        }
        os::Bytes firmware;
        if (!files.readFile(m_strFWBinFilePath, firmware)) {
            log_.Msg(L"\r\n%S:%d: vCreateTempBinDataFile:  : %s File   not   found, dwErrorCode %d", kFunction,
                     __LINE__, m_strFWBinFilePath, system_.lastError());
            return false;
        }
        const std::optional<std::uint8_t> code = workingImageCode(kFunction);
        if (!code) return false;
        // The length field keeps only the low 16 bits of the firmware's length.
        os::Bytes image;
        image.reserve(firmware.size() + kWorkingFrameSize);
        // Low byte first, as workingImageFits reads it back with GetLe16: 0x1234 firmware bytes
        // give 0x34, then 0x12.
        image.push_back(static_cast<std::uint8_t>(firmware.size()));
        image.push_back(static_cast<std::uint8_t>(firmware.size() >> 8));
        image.insert(image.end(), firmware.begin(), firmware.end());
        image.push_back(*code);
        image.push_back(WorkingImageChecksum(firmware.data(), firmware.size()));
        if (!files.writeFile(strTempBinDataFilePath, image)) {
            log_.Msg(L"\r\n%S:%d: vCreateTempBinDataFile: m_strFWBinFilePath : %s , dwErrorCode %d", kFunction,
                     __LINE__, m_strFWBinFilePath, system_.lastError());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: vCreateTempBinDataFile: m_strFWBinFilePath : %s , dwErrorCode %d", kFunction, __LINE__,
                 m_strFWBinFilePath, system_.lastError());
        return false;
    }
}

// Writes the configuration block followed by a newly built working image. It calls
// vCreateTempBinDataFile, so it replaces whatever working image is in the folder and needs the
// same members set, with m_ucConfigBlock filled beforehand. For 1000 firmware bytes the file holds
// 256 + 1004 = 1260 bytes.
bool CUtility::vCreateConfigRomFile(const std::wstring& fileName) {
    constexpr char kFunction[] = "CUtility::vCreateConfigRomFile";
    const std::wstring strConfigRomFilePath = ConfigRomFilePath(m_szCurDir, fileName);
    const std::wstring strTempBinDataFilePath = this->strTempBinDataFilePath();
    try {
        os::FileSystem& files = system_.files();
        files.createDirectory(strWorkFolder());
        if (!files.deleteFile(strConfigRomFilePath)) {
            log_.Msg(L"\r\n%S:%d: vCreateUnConfigRomFile: No strConfigRomFilePath[%s] to Delete  ", kFunction, __LINE__,
                     strConfigRomFilePath);
        }
        // As with the working image, an empty file tests the path first; it remains if building
        // the image then fails.
        if (!files.writeFile(strConfigRomFilePath, {})) {
            log_.Msg(L"\r\n%S:%d: vCreateConfigRomFile: strConfigRomFilePath : %s , strTempBinDataFilePath : %s , "
                     L"dwErrorCode %d",
                     kFunction, __LINE__, strConfigRomFilePath, strTempBinDataFilePath, system_.lastError());
            return false;
        }
        if (!vCreateTempBinDataFile()) {
            log_.Msg(L"\r\n%S:%d: vCreateUnConfigRomFile: vCreateTempBinDataFile Fail , strTempBinDataFilePath[%s] ",
                     kFunction, __LINE__, strTempBinDataFilePath);
            return false;
        }
        os::Bytes image;
        // vCreateTempBinDataFile returns only success or failure, so the image's bytes are taken
        // from the file it wrote.
        if (!files.readFile(strTempBinDataFilePath, image)) {
            log_.Msg(L"\r\n%S:%d: vCreateConfigRomFile: strConfigRomFilePath : %s , strTempBinDataFilePath : %s , "
                     L"dwErrorCode %d",
                     kFunction, __LINE__, strConfigRomFilePath, strTempBinDataFilePath, system_.lastError());
            return false;
        }
        // The block has a fixed 256 bytes, so the image's length field is at offset 256 and the
        // firmware starts at 258.
        os::Bytes rom(m_ucConfigBlock.begin(), m_ucConfigBlock.end());
        rom.insert(rom.end(), image.begin(), image.end());
        if (!files.writeFile(strConfigRomFilePath, rom)) {
            log_.Msg(L"\r\n%S:%d: vCreateConfigRomFile: strConfigRomFilePath : %s , strTempBinDataFilePath : %s , "
                     L"dwErrorCode %d",
                     kFunction, __LINE__, strConfigRomFilePath, strTempBinDataFilePath, system_.lastError());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: vCreateConfigRomFile: strConfigRomFilePath : %s , strTempBinDataFilePath : %s , "
                 L"dwErrorCode %d",
                 kFunction, __LINE__, strConfigRomFilePath, strTempBinDataFilePath, system_.lastError());
        return false;
    }
}

// Takes the same file name as vCreateConfigRomFile. True means that no exception was thrown, not
// that the files are gone: a file that could not be deleted is only logged.
bool CUtility::vDeleteTempFile(const std::wstring& fileName) {
    constexpr char kFunction[] = "CUtility::vDeleteTempFile";
    try {
        os::FileSystem& files = system_.files();
        const std::wstring strConfigRomFilePath = ConfigRomFilePath(m_szCurDir, fileName);
        // Both files go before the folder, which can only be removed once it is empty.
        for (const std::wstring& path : {strConfigRomFilePath, strTempBinDataFilePath()}) {
            if (!files.deleteFile(path)) {
                log_.Msg(L"\r\n%S:%d: vDeleteTempFile: No strConfigRomFilePath[%s] to Delete  ", kFunction, __LINE__, path);
            }
        }
        // Fails, and leaves the folder, when someone put other files into it.
        files.removeDirectory(strWorkFolder());
        return true;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: vDeleteTempFile: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
        return false;
    }
}

}  // namespace storflash
