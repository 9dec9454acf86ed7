// The bridge's vendor SCSI command set of CUtility: each command is one SCSI pass-through request built in
// the layout of the running process (storflash/scsi_pass_through.h).
#include <algorithm>
#include <exception>

#include "os/devices.h"
#include "storflash/bridge_contract.h"
#include "storflash/scsi_pass_through.h"
#include "storflash/utility.h"

namespace storflash {
namespace {

bool Invalid(os::DeviceHandle hDev) { return hDev == 0 || hDev == os::kInvalidDevice; }

}  // namespace

// The defaults describe a six-byte command that reads and moves no data; each sender changes only
// what differs. The block starts zeroed, so bytes a sender does not set go out as 0.
struct CUtility::Command {
    std::array<std::uint8_t, kCdbSize> cdb{};
    std::uint8_t cdbLength = 6;
    std::uint8_t dataIn = kScsiDataIn;
    std::uint32_t transferLength = 0;
    // Sent with an output length of 0: nothing comes back, so only the call itself can fail.
    bool noOutput = false;
    // The command moves a fixed number of bytes: a transfer that stops short leaves a register value or
    // EEPROM content unknown (or half written), so it counts as failed. INQUIRY and the ATA pass-through
    // may answer shorter, as the standards allow; the bytes not sent stay zero.
    bool wholeTransfer = true;
};

// Builds the request, sends it and judges the answer on three levels: the system call, the SCSI
// status and the number of bytes moved. When out is given it must point to at least transferLength
// bytes. Exceptions are left to the callers, which turn them into kCommandFailed.
CUtility::CommandOutcome CUtility::sendCommand(os::DeviceHandle hDev, const Command& c, const std::uint8_t* out) {
    // Field offsets and sizes depend on the pointer width, so every position below is taken from
    // the layout and not from the header struct.
    const PassThroughLayout layout = LayoutFor(system_.pointerSize());
    // Zero-filled, so a command that sends data but gives no out pointer transfers zeros.
    os::Bytes request(layout.bufferSize, 0);
    PassThroughHeader header;
    // The length of the structure alone, without the sense and data areas that follow in the same
    // buffer.
    header.Length = static_cast<std::uint16_t>(layout.structureSize);
    header.CdbLength = c.cdbLength;
    header.SenseInfoLength = kSenseInfoLength;
    header.DataIn = c.dataIn;
    header.DataTransferLength = c.transferLength;
    // Seconds the storage stack gives the command before it gives up on the device.
    header.TimeOutValue = CommandTimeout(c.cdb[0]).value_or(0);
    // Both offsets count from the start of the request buffer, where the header lies.
    header.DataBufferOffset = layout.dataArea;
    header.SenseInfoOffset = static_cast<std::uint32_t>(layout.senseArea);
    header.Cdb = c.cdb;
    WritePassThroughHeader(layout, header, request.data());
    if (out != nullptr && c.transferLength > 0) std::copy_n(out, c.transferLength, request.begin() + layout.dataArea);

    // Input and output are one buffer: the answer is written over the request.
    const std::size_t capacity = c.noOutput ? 0 : layout.dataArea + c.transferLength;
    // The reply starts as a copy of the request up to the capacity. With noOutput it is empty, so
    // no header is read back below.
    os::Bytes reply(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(capacity));
    const os::IoControlResult result = system_.devices().ioControl(hDev, kIoctlScsiPassThrough, request, reply);

    CommandOutcome o;
    o.called = result.status == os::IoControlResult::Status::Completed;
    // An error code is kept only when the call itself failed. A command that the device refused is
    // logged with error 0 and shows its cause in the SCSI status.
    o.error = o.called ? 0 : result.error;
    // Assumes a full transfer until a returned header says otherwise.
    o.moved = c.transferLength;
    if (o.called && reply.size() >= layout.structureSize) {
        const PassThroughHeader back = ReadPassThroughHeader(layout, reply.data());
        o.scsiStatus = back.ScsiStatus;
        // The count in the header is capped at what was asked for: with 64 bytes requested, a
        // count of 36 gives 36 and a count of 100 gives 64.
        o.moved = std::min(back.DataTransferLength, c.transferLength);
    }
    // A register read of 4 bytes that moved 2 fails here, while an INQUIRY that stops short still
    // passes because it clears wholeTransfer.
    o.ok = o.called && o.scsiStatus == kScsiStatusGood && (!c.wholeTransfer || o.moved == c.transferLength);
    // Filled whenever the call completed, even if the SCSI status was bad, so callers have to look
    // at ok before they trust the bytes.
    if (o.called && c.dataIn == kScsiDataIn && c.transferLength > 0) {
        // The minimum keeps the start inside a reply that ended before the data area; the range is
        // then empty.
        o.data.assign(reply.begin() + static_cast<std::ptrdiff_t>(std::min(reply.size(), layout.dataArea)), reply.end());
        // Brings the data to exactly the requested length, so callers can copy it without a size
        // check: 20 bytes received of 36 are followed by 16 zeros.
        o.data.resize(c.transferLength, 0);
    }
    return o;
}

// The buffer is cleared before the handle is checked, so after a refusal or a failure it holds
// zeros and no leftovers. A refusal means that nothing was sent.
int CUtility::SCSI9631_Inquiry(os::DeviceHandle hDev, std::uint8_t* buffer, std::uint8_t length) {
    constexpr char kFunction[] = "CUtility::SCSI9631_Inquiry";
    std::fill_n(buffer, length, 0);
    if (Invalid(hDev)) return kCommandRefused;
    try {
        Command c;
        c.cdb[0] = kOpInquiry;
        // The allocation length of INQUIRY, a single byte here, which the 8-bit length parameter
        // fits.
        c.cdb[4] = length;
        c.cdbLength = 12;
        c.transferLength = length;
        c.wholeTransfer = false;
        const CommandOutcome o = sendCommand(hDev, c, nullptr);
        if (!o.ok) {
            log_.Msg(L"\r\n%S:%d: SCSI_Inquiry: IOCTL_SCSI_PASS_THROUGH Fail ,  dwErrorCode %d", kFunction, __LINE__,
                     o.error);
            return kCommandFailed;
        }
        std::copy_n(o.data.begin(), length, buffer);
        return kCommandOk;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_Inquiry: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
        return kCommandFailed;
    }
}

// Reads length bytes from the address into buffer, or writes a single value taken from buffer[0].
// A write therefore needs at least one readable byte in buffer, and the further bytes are not
// sent.
int CUtility::SCSI9631_AccessRegister(os::DeviceHandle hDev, std::uint8_t direction, std::uint16_t address,
                                      std::uint8_t* buffer, std::uint32_t length) {
    constexpr char kFunction[] = "CUtility::SCSI9631_AccessRegister";
    if (Invalid(hDev) || length > kMaxRegisterTransfer) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_AccessRegister: (hDev == NULL) or (BufLen > 256)  hDev:%x , ReadWrite:%x , "
                 L"BufLen:%x",
                 kFunction, __LINE__, hDev, direction, length);
        return kCommandRefused;
    }
    try {
        const bool write = direction == kDirectionWrite;
        Command c;
        c.cdb[0] = write ? kOpRegisterWrite : kOpRegisterRead;
        // Byte 1 has two meanings: the value to store for a write, the number of bytes wanted for
        // a read.
        c.cdb[1] = write ? buffer[0] : static_cast<std::uint8_t>(length);
        // The address goes out high byte first: 0x1234 puts 12 in byte 3 and 34 in byte 4.
        c.cdb[3] = static_cast<std::uint8_t>(address >> 8);
        c.cdb[4] = static_cast<std::uint8_t>(address);
        c.dataIn = write ? kScsiDataOut : kScsiDataIn;
        c.transferLength = length;
        // A failed read leaves zeros behind. On a write the buffer is the caller's input and stays
        // untouched.
        if (!write) std::fill_n(buffer, length, 0);
        // A register write sends its value in the command block; the data phase carries zeros.
        const CommandOutcome o = sendCommand(hDev, c, nullptr);
        if (!o.ok) {
            log_.Msg(write ? L"\r\n%S:%d: SCSI9631_AccessRegister: (status = FAIL) hDev:%x , ReadWrite:%x , "
                             L"dwTotalLen:%x , status:%x , ScsiStatus:%x , dwErrorCode:%x"
                           : L"\r\n%S:%d: SCSI9631_AccessRegister: (status = FAIL) hDev:%x , ReadWrite:%x , "
                             L"BufLen:%x , status:%x , ScsiStatus:%x , dwErrorCode:%x",
                     kFunction, __LINE__, hDev, direction, length, o.called ? 1 : 0, o.scsiStatus, o.error);
            return kCommandFailed;
        }
        if (!write) std::copy_n(o.data.begin(), length, buffer);
        return kCommandOk;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_AccessRegister: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
        return kCommandFailed;
    }
}

// Moves the whole configuration image in one transfer, so any length but CONFIG_BIN_SIZE is
// refused before anything is sent. Unlike a register read, a read that fails here leaves the
// caller's buffer as it was.
int CUtility::SCSI9631_AccessConfigEEPROM(os::DeviceHandle hDev, std::uint8_t direction, std::uint8_t* buffer,
                                          std::uint32_t length) {
    constexpr char kFunction[] = "CUtility::SCSI9631_AccessConfigEEPROM";
    if (Invalid(hDev) || length != CONFIG_BIN_SIZE) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_AccessConfigEEPROM: (hDev == NULL) or (BufLen != CONFIG_BIN_SIZE)  hDev:%x , "
                 L"ReadWrite:%x , BufLen:%x , dwErrorCode:%x",
                 kFunction, __LINE__, hDev, direction, length, system_.lastError());
        return kCommandRefused;
    }
    try {
        const bool write = direction == kDirectionWrite;
        Command c;
        c.cdb[0] = write ? kOpConfigEepromWrite : kOpConfigEepromRead;
        c.dataIn = write ? kScsiDataOut : kScsiDataIn;
        c.transferLength = CONFIG_BIN_SIZE;
        // Here the image itself travels in the data phase, so a write hands the buffer on, and a
        // read passes null.
        const CommandOutcome o = sendCommand(hDev, c, write ? buffer : nullptr);
        if (!o.ok) {
            log_.Msg(L"\r\n%S:%d: SCSI9631_AccessConfigEEPROM: (status = FAIL) hDev:%x , ReadWrite:%x , BufLen:%x , "
                     L"status:%x , ScsiStatus:%x , dwErrorCode:%x",
                     kFunction, __LINE__, hDev, direction, length, o.called ? 1 : 0, o.scsiStatus, o.error);
            return kCommandFailed;
        }
        if (!write) std::copy_n(o.data.begin(), CONFIG_BIN_SIZE, buffer);
        return kCommandOk;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_AccessConfigEEPROM: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
        return kCommandFailed;
    }
}

// Sends the image in order, chunk by chunk, and stops at the first failure. The chunks sent before
// it are not taken back, so a failure can leave the firmware partly written. A length of 0 sends
// nothing and counts as success.
int CUtility::SCSI9631_AccessFirmwareEEPROM(os::DeviceHandle hDev, std::uint8_t direction, const std::uint8_t* buffer,
                                            std::uint32_t length) {
    constexpr char kFunction[] = "CUtility::SCSI9631_AccessFirmwareEEPROM";
    // Only the write form exists: nothing ever reads a bridge's firmware back.
    if (Invalid(hDev) || direction != kDirectionWrite) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_AccessFirmwareEEPROM: (hDev == NULL) or (ReadWrite != 1)  hDev:%x , "
                 L"ReadWrite:%x , BufLen:%x",
                 kFunction, __LINE__, hDev, direction, length);
        return kCommandRefused;
    }
    try {
        // The command block carries no offset: the bridge takes consecutive chunks as consecutive parts.
        for (std::uint32_t done = 0; done < length;) {
            // The last chunk may be smaller: an image of two and a half chunks goes out as full,
            // full and half.
            const std::uint32_t chunk = std::min(length - done, kFirmwareChunkSize);
            Command c;
            c.cdb[0] = kOpFirmwareEepromWrite;
            c.dataIn = kScsiDataOut;
            c.transferLength = chunk;
            const CommandOutcome o = sendCommand(hDev, c, buffer + done);
            if (!o.ok) {
                log_.Msg(L"\r\n%S:%d: SCSI9631_AccessFirmwareEEPROM: (status = FAIL) hDev:%x , ReadWrite:%x , "
                         L"BufLen:%x , status:%x , ScsiStatus:%x , dwErrorCode:%x",
                         kFunction, __LINE__, hDev, direction, length, o.called ? 1 : 0, o.scsiStatus, o.error);
                return kCommandFailed;
            }
            // Advances only after a chunk succeeded in full; wholeTransfer keeps its default, so a
            // short transfer has already returned above.
            done += chunk;
        }
        return kCommandOk;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_AccessFirmwareEEPROM: dwErrorCode %d", kFunction, __LINE__,
                 system_.lastError());
        return kCommandFailed;
    }
}

int CUtility::SCSI9631_CPURST(os::DeviceHandle hDev) {
    constexpr char kFunction[] = "CUtility::SCSI9631_CPURST";
    // An invalid handle is only noted: the request still goes out and fails in the system.
    if (Invalid(hDev)) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_CPURST: hDev not valid , dwErrorCode %d", kFunction, __LINE__,
                 system_.lastError());
    }
    try {
        Command c;
        c.cdb[0] = kOpCpuReset;
        c.cdbLength = 12;
        // No output space is offered, so success means only that the system accepted the call; it
        // does not show that the bridge has restarted. The transfer length stays 0, which meets
        // the full-length check in sendCommand.
        c.noOutput = true;
        const CommandOutcome o = sendCommand(hDev, c, nullptr);
        if (!o.ok) {
            log_.Msg(L"\r\n%S:%d: SCSI9631_CPURST: IOCTL_SCSI_PASS_THROUGH Fail , dwErrorCode %d", kFunction, __LINE__,
                     o.error);
            return kCommandFailed;
        }
        return kCommandOk;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: SCSI9631_CPURST: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
        return kCommandFailed;
    }
}

// Appends to serial and does not clear it, so the caller should pass an empty string. Once the
// request has been tried the result is kCommandOk even if the command failed, and the text then
// gains null characters when no data came.
int CUtility::ATAPassThrough_GetHDSerialNumber(os::DeviceHandle hDev, std::wstring& serial) {
    constexpr char kFunction[] = "CUtility::ATAPassThrough_GetHDSerialNumber";
    if (Invalid(hDev)) return kCommandRefused;
    try {
        Command c;
        // The 1 in byte 4 is the sector count: IDENTIFY DEVICE answers with one block, and the
        // flags in byte 2 state the length in blocks.
        c.cdb = {kOpAtaPassThrough12, kAtaProtocolPioDataIn, kAtaTransferFromDeviceInBlocks, 0, 1, 0, 0, 0,
                 kAtaDeviceRegister, kAtaIdentifyDevice, 0, 0};
        c.cdbLength = 12;
        c.transferLength = kIdentifySize;
        c.wholeTransfer = false;
        const CommandOutcome o = sendCommand(hDev, c, nullptr);
        // Whatever the outcome, the serial number is what the data area holds (zeros when nothing came).
        os::Bytes data = o.data;
        // The data is empty when the call failed; the resize keeps the indexing below in range.
        data.resize(kIdentifySize, 0);
        // ATA strings hold two characters per 16-bit word with the first in the high byte, so each
        // pair is swapped: the bytes B A D C become ABCD. Padding blanks are kept.
        for (std::uint32_t i = 0; i < kIdentifySerialLength / 2; ++i) {
            serial += static_cast<wchar_t>(data[kIdentifySerialOffset + 2 * i + 1]);
            serial += static_cast<wchar_t>(data[kIdentifySerialOffset + 2 * i]);
        }
        return kCommandOk;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: ATAPassThrough_GetHDSerialNumber: dwErrorCode %d", kFunction, __LINE__,
                 system_.lastError());
        return kCommandFailed;
    }
}

}  // namespace storflash
