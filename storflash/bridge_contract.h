// The contract between StorFlash and the USB-to-SATA bridge: the storage I/O controls through which the
// bridge's disk or CD-ROM device is found, the bridge's vendor SCSI command set with its registers and
// EEPROMs, and the working firmware image that the bridge's boot ROM checks. The program builds its
// requests and files from these numbers; the bridge (or the simulated one) decodes them by the same.
//
// Storage I/O controls (buffered, FILE_ANY_ACCESS, so a handle opened without access rights may send them):
//   STORAGE_DEVICE_NUMBER (12)       DeviceType (4), DeviceNumber (4), PartitionNumber (4)
//   STORAGE_PROPERTY_QUERY (12)      PropertyId (4), QueryType (4), AdditionalParameters (4)
//   STORAGE_DEVICE_DESCRIPTOR (40+)  Version (4), Size (4), DeviceType, DeviceTypeModifier, RemovableMedia,
//                                    CommandQueueing (1 each), VendorIdOffset, ProductIdOffset,
//                                    ProductRevisionOffset, SerialNumberOffset, BusType,
//                                    RawPropertiesLength (4 each), then the texts the offsets point to
//   DISK_GEOMETRY_EX (40)            Cylinders (8), MediaType, TracksPerCylinder, SectorsPerTrack,
//                                    BytesPerSector (4 each), DiskSize (8), Data
//
// Vendor command set (CDB fields big-endian; every command goes through SCSI_PASS_THROUGH,
// storflash/scsi_pass_through.h):
//   opcode  CDB length  direction  transfer          CDB
//   12      12          in         allocation len    12 00 00 00 len 00..00: INQUIRY; reply bytes 36, 37 name the chip
//   E0      6           in         128               configuration EEPROM read
//   E1      6           out        128               configuration EEPROM write
//   E3      6           out        1 to 65536        firmware EEPROM write; consecutive E3 commands are the
//                                                    consecutive parts of one image, every part but the last
//                                                    65536 bytes
//   E4      6           in         len (1 to 256)    register read: E4 len&FF 00 addrHi addrLo 00
//   E5      6           out        len               register write: E5 value 00 addrHi addrLo 00
//   E8      12          in         0                 processor reset; the bridge leaves the bus afterwards
//   A1      12          in         512               ATA PASS-THROUGH (12): A1 08 0E 00 01 00 00 00 A0 EC 00 00
//                                                    reads the SATA drive's IDENTIFY DEVICE data
//
// Every request carries the time-out of its command (seconds, below), asks for 24 bytes of sense data and
// puts its sense and data areas where storflash/scsi_pass_through.h places them; the bridge reads only the
// registers listed below, each at its own length. A request outside this contract is refused.
//
// Working image (what E3 writes): the firmware's length n (16 bits, little-endian), the n firmware bytes,
// the chip-type code of the chip the image is for, and the low 8 bits of the sum of the firmware bytes. The
// boot ROM takes a length field of 0xFFFF (erased EEPROM) or 0 for no image, so n is 1 to 0xFFFE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace storflash {

// --- storage I/O controls ---
constexpr std::uint32_t kIoctlStorageGetDeviceNumber = 0x2D1080;
constexpr std::uint32_t kIoctlStorageQueryProperty = 0x2D1400;
constexpr std::uint32_t kIoctlDiskGetDriveGeometryEx = 0x700A0;

constexpr std::uint32_t kDeviceNumberSize = 12;
constexpr std::uint32_t kDeviceNumberType = 0;
constexpr std::uint32_t kDeviceNumberNumber = 4;
constexpr std::uint32_t kDeviceNumberPartition = 8;
constexpr std::uint32_t kFileDeviceCdRom = 2;
constexpr std::uint32_t kFileDeviceDisk = 7;

constexpr std::uint32_t kPropertyQuerySize = 12;
constexpr std::uint32_t kStorageDeviceProperty = 0;
constexpr std::uint32_t kPropertyStandardQuery = 0;

constexpr std::uint32_t kDescriptorVersion = 0;
constexpr std::uint32_t kDescriptorSize = 4;
constexpr std::uint32_t kDescriptorDeviceType = 8;
constexpr std::uint32_t kDescriptorRemovableMedia = 10;
constexpr std::uint32_t kDescriptorVendorIdOffset = 12;
constexpr std::uint32_t kDescriptorProductIdOffset = 16;
constexpr std::uint32_t kDescriptorProductRevisionOffset = 20;
constexpr std::uint32_t kDescriptorSerialNumberOffset = 24;
constexpr std::uint32_t kDescriptorBusType = 28;
constexpr std::uint32_t kDescriptorHeaderSize = 40;
constexpr std::uint32_t kBusTypeScsi = 1;
constexpr std::uint32_t kBusTypeAta = 3;
constexpr std::uint32_t kBusTypeUsb = 7;
constexpr std::uint32_t kBusTypeSata = 11;

constexpr std::uint32_t kGeometryExSize = 40;
constexpr std::uint32_t kGeometryCylinders = 0;
constexpr std::uint32_t kGeometryMediaType = 8;
constexpr std::uint32_t kGeometryTracksPerCylinder = 12;
constexpr std::uint32_t kGeometrySectorsPerTrack = 16;
constexpr std::uint32_t kGeometryBytesPerSector = 20;
constexpr std::uint32_t kGeometryDiskSize = 24;
constexpr std::uint32_t kFixedMedia = 12;
constexpr std::uint32_t kRemovableMediaType = 11;

// --- the vendor command set ---
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpAtaPassThrough12 = 0xA1;
constexpr std::uint8_t kOpConfigEepromRead = 0xE0;
constexpr std::uint8_t kOpConfigEepromWrite = 0xE1;
constexpr std::uint8_t kOpFirmwareEepromWrite = 0xE3;
constexpr std::uint8_t kOpRegisterRead = 0xE4;
constexpr std::uint8_t kOpRegisterWrite = 0xE5;
constexpr std::uint8_t kOpCpuReset = 0xE8;

// The ATA PASS-THROUGH (12) fields of the IDENTIFY DEVICE command.
constexpr std::uint8_t kAtaProtocolPioDataIn = 0x08;       // protocol 4, shifted into bits 1-4
constexpr std::uint8_t kAtaTransferFromDeviceInBlocks = 0x0E;  // T_DIR, BYT_BLOK, T_LENGTH in the sector count
constexpr std::uint8_t kAtaDeviceRegister = 0xA0;
constexpr std::uint8_t kAtaIdentifyDevice = 0xEC;
constexpr std::uint32_t kIdentifySize = 512;
constexpr std::uint32_t kIdentifySerialOffset = 20;  // words 10 to 19, each word's two bytes swapped
constexpr std::uint32_t kIdentifySerialLength = 20;

// TimeOutValue of each command, in seconds.
constexpr std::uint32_t kInquiryTimeout = 3;
constexpr std::uint32_t kConfigEepromReadTimeout = 3;
constexpr std::uint32_t kConfigEepromWriteTimeout = 60;
constexpr std::uint32_t kFirmwareEepromWriteTimeout = 60;
constexpr std::uint32_t kRegisterReadTimeout = 3;
constexpr std::uint32_t kRegisterWriteTimeout = 60;
constexpr std::uint32_t kCpuResetTimeout = 1;
constexpr std::uint32_t kAtaPassThroughTimeout = 65535;

// The time-out a request of this opcode carries; nothing for an opcode outside the command set.
inline std::optional<std::uint32_t> CommandTimeout(std::uint8_t opcode) {
    switch (opcode) {
    case kOpInquiry: return kInquiryTimeout;
    case kOpConfigEepromRead: return kConfigEepromReadTimeout;
    case kOpConfigEepromWrite: return kConfigEepromWriteTimeout;
    case kOpFirmwareEepromWrite: return kFirmwareEepromWriteTimeout;
    case kOpRegisterRead: return kRegisterReadTimeout;
    case kOpRegisterWrite: return kRegisterWriteTimeout;
    case kOpCpuReset: return kCpuResetTimeout;
    case kOpAtaPassThrough12: return kAtaPassThroughTimeout;
    default: return std::nullopt;
    }
}

// Sense bytes every request asks for (its sense area holds 32).
constexpr std::uint8_t kSenseInfoLength = 24;

constexpr std::uint8_t kScsiStatusGood = 0x00;
constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;
// Fixed-format sense data: response code, sense key at 2, additional sense code and qualifier at 12, 13.
constexpr std::uint8_t kSenseResponseCode = 0x70;
constexpr std::uint32_t kSenseKeyAt = 2;
constexpr std::uint32_t kSenseCodeAt = 12;
constexpr std::uint32_t kSenseQualifierAt = 13;
constexpr std::uint32_t kSenseDataSize = 18;
constexpr std::uint8_t kSenseNotReady = 0x02;
constexpr std::uint8_t kSenseMediumError = 0x03;
constexpr std::uint8_t kSenseIllegalRequest = 0x05;
constexpr std::uint8_t kAscIllegalCommand = 0x20;
constexpr std::uint8_t kAscIllegalBlock = 0x21;
constexpr std::uint8_t kAscInvalidCdb = 0x24;

// INQUIRY: the chip number is the text "%02X%02X" of reply byte 37, then byte 36.
constexpr std::uint8_t kInquiryLength = 38;
constexpr std::uint32_t kInquiryChipNumberLow = 36;
constexpr std::uint32_t kInquiryChipNumberHigh = 37;
constexpr wchar_t kBridgeChipNumber[] = L"9631";
constexpr wchar_t kBridgeChipNumberAlternative[] = L"3412";

// Transfers.
constexpr std::uint32_t CONFIG_BIN_SIZE = 128;
constexpr std::uint32_t kMaxRegisterTransfer = 256;
constexpr std::uint32_t kFirmwareChunkSize = 65536;

// The configuration EEPROM's serial number: one character a byte, 0xFF where none is programmed.
constexpr std::uint32_t kConfigSerialOffset = 4;
constexpr std::uint32_t kConfigSerialLength = 20;
constexpr std::uint8_t kUnprogrammed = 0xFF;

// Registers.
constexpr std::uint16_t REG_FW_VERSION = 0x07F0;  // 6 version bytes and one unused byte
constexpr std::uint32_t kFwVersionReadLength = 7;
constexpr std::uint32_t kFwVersionBytes = 6;
constexpr std::uint16_t REG_CHIP_TYPE = 0xC8FF;
constexpr std::uint16_t REG_UASP = 0xC890;
constexpr std::uint8_t kUaspNotSupported = 0x04;
constexpr std::uint16_t REG_CONFIG_FLAGS = 0xC895;
constexpr std::uint16_t REG_USB_SPEED = 0x9002;
constexpr std::uint8_t kSpeedSuper = 2, kSpeedHigh = 1, kSpeedFull = 0;

// The registers the bridge lets be read, each read whole at its own length and never any other way.
struct ReadableRegister {
    std::uint16_t address;
    std::uint32_t length;
};
constexpr ReadableRegister kReadableRegisters[] = {{REG_FW_VERSION, kFwVersionReadLength},
                                                   {REG_CHIP_TYPE, 1},
                                                   {REG_UASP, 1},
                                                   {REG_CONFIG_FLAGS, 1},
                                                   {REG_USB_SPEED, 1}};

// The length at which the register at `address` is read; nothing for an address that is not read.
inline std::optional<std::uint32_t> RegisterReadLength(std::uint32_t address) {
    for (const ReadableRegister& r : kReadableRegisters) {
        if (r.address == address) return r.length;
    }
    return std::nullopt;
}

// --- the working image ---
constexpr std::size_t kWorkingLengthFieldSize = 2;
constexpr std::size_t kWorkingTrailerSize = 2;  // chip-type code and checksum
constexpr std::size_t kWorkingFrameSize = kWorkingLengthFieldSize + kWorkingTrailerSize;
// The length field of an erased EEPROM.
constexpr std::size_t kBlankLengthField = 0xFFFF;
// The most firmware bytes one working image frames.
constexpr std::size_t kMaxFramedFirmware = kBlankLengthField - 1;

// Whether a working image can frame `n` firmware bytes so that the boot ROM finds them.
constexpr bool FramableFirmwareSize(std::size_t n) { return n >= 1 && n <= kMaxFramedFirmware; }

// The chip-type code that marks an image as made for a chip, by the chip's flag text (the "00", "001" ...
// that register 0xC8FF gives, "001_B0" for the first B chips). Nothing for any other text.
inline std::optional<std::uint8_t> ChipTypeCode(std::wstring_view fwAndChipType) {
    struct Row {
        std::wstring_view text;
        std::uint8_t code;
    };
    static constexpr Row kRows[] = {{L"00", 90},  {L"001_B0", 90}, {L"001", 75}, {L"010", 60},
                                    {L"011", 45}, {L"101", 30},    {L"110", 15}, {L"111", 105}};
    for (const Row& row : kRows) {
        if (row.text == fwAndChipType) return row.code;
    }
    return std::nullopt;
}

// The low 8 bits of the sum of `size` bytes.
inline std::uint8_t WorkingImageChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return static_cast<std::uint8_t>(sum);
}

}  // namespace storflash
