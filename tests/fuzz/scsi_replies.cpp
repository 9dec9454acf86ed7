// StorFlash's bridge commands and discovery against storage devices that answer anything: any completion,
// any SCSI status and transfer count, any data, any storage I/O-control reply, in the 32-bit and the
// 64-bit request layout, even a reply buffer shrunk or grown (which the seam forbids). No operation reads
// or writes past a buffer; results stay within the documented set; every request carries the command it
// stands for; a command that succeeds hands over exactly the bytes the device put into the data area
// (zeros where it sent none) and one that moves a fixed count succeeds only when the device moved all of
// it; a tested bridge's record holds texts of the documented forms and the list never outgrows its 16
// records; a serial search finds only a device number a device gave, never one listed already.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "common/byte_order.h"
#include "storflash/bridge_contract.h"
#include "storflash/scsi_pass_through.h"
#include "storflash/utility.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_system.h"
#include "tests/support/empty_device_info_set.h"
#include "tests/fuzz/scripted_devices.h"

namespace {

using namespace storflash;
using Status = os::IoControlResult::Status;

// Caps the work one input can cause: the operation loop stops after 24 rounds even when bytes are
// left over.
constexpr std::size_t kMaxOperationsPerInput = 24;
// Numbers run from 0 to 3, yet the draws below go up to 4 inclusive. Number 4 therefore names a
// device that was not added, and opening it takes the file-not-found path.
constexpr std::size_t kNumberedDevices = 4;  // PHYSICALDRIVE0..3 and CDROM0..3 exist
constexpr std::uint32_t kLargestFirmware = 300;
// The first two paths carry an instance part that matches, apart from letter case, the serials
// tried in case 9. The last two are cut short, so a search also meets paths without the usual
// number of fields.
const wchar_t* const kInterfacePaths[] = {
    L"\\\\?\\usbstor#disk&ven_velmora&prod_bridge&rev_0001#0000000012ab&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
    L"\\\\?\\usbstor#cdrom&ven_velmora&prod_bridge&rev_0001#5&1a2b3c&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}",
    L"\\\\?\\scsi#disk&ven_velmora#short#",
    L"\\\\?\\usbstor#disk",
};
// Operations are drawn from 0 to 11: cases 0 to 10 are labelled and 11 lands in default. A new
// labelled case needs this raised by one, or default is no longer reached.
constexpr int kOperations = 12;

bool KnownResult(int r) { return r == kCommandOk || r == kCommandFailed || r == kCommandRefused; }

// Takes lower-case digits only and demands the exact length: "0a1f" passes for a count of 4,
// "0A1F" and "0a1" do not.
bool HexDigits(const std::wstring& text, std::size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
           });
}

// One request as the device saw it, and what it answered.
struct Exchange {
    std::uint32_t code = 0;
    os::Bytes request;
    // Size of the reply buffer on entry, taken before the device may resize it.
    std::size_t capacity = 0;
    os::Bytes reply;
    bool completed = false;
    // Set only when the size really changed; a resize that happens to draw the old size leaves it
    // false, and the strict checks still apply.
    bool resized = false;
};

// The storage interfaces that the search lists: as many of the paths as the input asks for.
class InterfaceSet : public tests::EmptyDeviceInfoSet {
public:
    explicit InterfaceSet(std::size_t count) : count_(count) {}
    // Stores the index in reserved, which interfaceDetail later uses to pick the path. The class
    // asked for is echoed back without a test, so a disk search and a CD-ROM search see the same
    // paths.
    bool enumInterface(const os::Guid& interfaceClass, std::uint32_t index, os::DeviceInterfaceElement& out) override {
        if (index >= count_) return false;
        out.interfaceClass = interfaceClass;
        out.reserved = index;
        return true;
    }
    bool interfaceDetail(const os::DeviceInterfaceElement& iface, std::wstring& devicePath,
                         os::DeviceInfoElement&) override {
        // There is no bounds test here: the index is valid because enumInterface stops at count_,
        // and the count is drawn no larger than the path table.
        devicePath = kInterfacePaths[iface.reserved];
        return true;
    }

private:
    std::size_t count_;
};

class Interfaces : public os::PlugAndPlay {
public:
    // Read at each classDevices call, so it has to be set before a search starts.
    std::size_t count = 0;
    std::unique_ptr<os::DeviceInfoSet> classDevices(const os::Guid*, const std::wstring&, std::uint32_t) override {
        return std::make_unique<InterfaceSet>(count);
    }
    std::unique_ptr<os::ConfigManager> loadConfigManager() override { return nullptr; }
};

// A process of the simulated PC with the pointer size the input chose, its storage interfaces listed and
// its storage devices scripted.
struct Target : public fuzz::ScriptedDevicesSystem {
    using ScriptedDevicesSystem::ScriptedDevicesSystem;
    std::size_t pointer = 8;
    Interfaces interfaces;
    std::size_t pointerSize() override { return pointer; }
    os::PlugAndPlay& pnp() override { return interfaces; }
};

// What a data-in command hands over: the data area as the device left it, zeros where the reply ends.
std::uint8_t DataByte(const Exchange& e, const PassThroughLayout& layout, std::size_t i) {
    // With a reply that ends three bytes into the data area, i of 0 to 2 gives the device's bytes
    // and i of 3 onwards gives 0.
    const std::size_t at = layout.dataArea + i;
    return at < e.reply.size() ? e.reply[at] : 0;
}

// The answer of a pass-through request as the program reads it back.
PassThroughHeader Answer(const Exchange& e, const PassThroughLayout& layout) {
    // Reads the structure without testing the reply's size, so callers must know that the reply
    // holds it. CheckSuccess skips resized replies first, and the CPU reset, whose reply has no
    // capacity, does not come here.
    return ReadPassThroughHeader(layout, e.reply.data());
}

// Checks the request of a command: one buffer in the process's layout, the command block and the
// transfer as the command asks, the data area in the reply's capacity exactly when data comes in.
void CheckRequest(const Exchange& e, const PassThroughLayout& layout, std::uint8_t opcode, std::uint8_t dataIn,
                  std::uint32_t transfer) {
    FUZZ_CHECK(e.code == kIoctlScsiPassThrough);
    // The size is compared before the header is read, because the read on the next line relies on
    // a request of the full layout.
    FUZZ_CHECK(e.request.size() == layout.bufferSize);
    const PassThroughHeader h = ReadPassThroughHeader(layout, e.request.data());
    FUZZ_CHECK(h.Length == layout.structureSize && h.Cdb[0] == opcode && h.DataIn == dataIn);
    FUZZ_CHECK(h.DataTransferLength == transfer && h.DataBufferOffset == layout.dataArea);
    FUZZ_CHECK(h.SenseInfoOffset == layout.senseArea && h.SenseInfoLength <= kSenseAreaSize);
    // An upper bound only, since a reply may be smaller than the request: the CPU reset passes a
    // capacity of 0.
    FUZZ_CHECK(e.capacity <= layout.bufferSize);
}

// A command that succeeded with a device that kept to the seam: it completed with a good status and, when
// the command needs all of it, a transfer count of at least what was asked.
void CheckSuccess(const Exchange& e, const PassThroughLayout& layout, std::uint32_t transfer, bool whole) {
    // Once the device has changed the buffer's size, its answer no longer says what the program
    // should have concluded, so only the memory accesses themselves are being tested.
    if (e.resized) return;
    FUZZ_CHECK(e.completed);
    const PassThroughHeader a = Answer(e, layout);
    FUZZ_CHECK(a.ScsiStatus == kScsiStatusGood);
    // A count above the request is accepted. For a one-byte register write, a reported 0 must not
    // end in success, while 1 and 2 may.
    if (whole) FUZZ_CHECK(a.DataTransferLength >= transfer);
}

}  // namespace

// Operations and device answers draw from the same input in turn, so adding, removing or
// reordering a draw changes what saved inputs mean. One CUtility serves all operations of an
// input, so its device list and count carry over from one to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fuzz::LoggedPc logged;
    logged.run([&](os::System& process, common::DebugLog& log) {
        Target system(process);
        // The pointer size must be chosen before the layout is derived from it, as the checks
        // compare the program's requests with that layout.
        system.pointer = input.ConsumeBool() ? 4 : 8;
        // The upper end is inclusive: 0 lists no interface and 4 lists the whole table.
        system.interfaces.count = input.ConsumeIntegralInRange<std::size_t>(0, std::size(kInterfacePaths));
        const PassThroughLayout layout = LayoutFor(system.pointer);

        std::vector<Exchange> exchanges;
        std::set<std::uint32_t> numbersGiven;
        // Answers for each scripted device. It draws a result, sometimes resizes the reply, fills
        // it, and records the exchange last, so that the record shows the reply as the program
        // will find it. The returned byte count is drawn freely and need not agree with the
        // reply's size.
        auto device = [&](std::uint32_t code, const os::Bytes& request, os::Bytes& reply) {
            Exchange e;
            e.code = code;
            e.request = request;
            e.capacity = reply.size();
            os::IoControlResult result;
            result.status = static_cast<Status>(input.ConsumeIntegralInRange(0, 2));
            result.error = input.ConsumeIntegral<std::uint32_t>();
            result.bytesReturned = input.ConsumeIntegral<std::uint32_t>();
            // Kept to about one answer in twenty, because a resized reply switches off the success
            // checks.
            if (input.ConsumeProbability<float>() < 0.05f) {
                reply.resize(input.ConsumeIntegralInRange<std::size_t>(0, reply.size() + 64));
                // A shrunk reply gives its room back, so that a read past its end is seen.
                reply.shrink_to_fit();
                e.resized = reply.size() != e.capacity;
            }
            // The size test protects the header read and write below; a reply shrunk under the
            // structure size falls to the plain-bytes branch.
            if (code == kIoctlScsiPassThrough && reply.size() >= layout.structureSize && input.ConsumeBool()) {
                // An answer that keeps the structure: a status, a transfer count, data in the data area.
                PassThroughHeader h = ReadPassThroughHeader(layout, reply.data());
                // Good is favoured over a random status, since most random bytes would end the
                // command before the transfer count and data matter.
                h.ScsiStatus = input.ConsumeBool() ? kScsiStatusGood : input.ConsumeIntegral<std::uint8_t>();
                // Draws from 0 to one above the count already in the reply. If that is 4, the
                // device may claim 0 to 5, which covers short, exact and excessive transfers.
                if (input.ConsumeBool())
                    h.DataTransferLength = input.ConsumeIntegralInRange<std::uint32_t>(0, h.DataTransferLength + 1);
                WritePassThroughHeader(layout, h, reply.data());
                // Without this test the subtraction below would wrap round for a reply that ends
                // before the data area.
                if (reply.size() > layout.dataArea) {
                    // May return fewer bytes than asked when the input runs low; the rest of the
                    // data area then keeps what it held.
                    const auto bytes = input.ConsumeBytes<std::uint8_t>(reply.size() - layout.dataArea);
                    std::copy(bytes.begin(), bytes.end(), reply.begin() + static_cast<std::ptrdiff_t>(layout.dataArea));
                }
            } else {
                // Overwrites at most 64 bytes at the front and no more than the reply holds, so
                // the copy stays inside even a shrunk buffer.
                const auto bytes = input.ConsumeBytes<std::uint8_t>(
                    std::min<std::size_t>(reply.size(), input.ConsumeIntegralInRange<std::size_t>(0, 64)));
                std::copy(bytes.begin(), bytes.end(), reply.begin());
                if (code == kIoctlStorageGetDeviceNumber && reply.size() >= kDeviceNumberSize && input.ConsumeBool()) {
                    // A device number that names one of the devices there are.
                    common::PutLe32(&reply[kDeviceNumberNumber],
                                    input.ConsumeIntegralInRange<std::uint32_t>(0, kNumberedDevices));
                }
                // Noted after the last write to the reply, so the set holds the number the program
                // will read, be it random or chosen above.
                if (code == kIoctlStorageGetDeviceNumber && reply.size() >= kDeviceNumberSize && !e.resized) {
                    numbersGiven.insert(common::GetLe32(&reply[kDeviceNumberNumber]));
                }
            }
            e.completed = result.status == Status::Completed;
            e.reply = reply;
            exchanges.push_back(std::move(e));
            return result;
        };
        for (std::size_t n = 0; n < kNumberedDevices; ++n) {
            // Each name stores its own copy of the handler, but the copies capture by reference
            // and so share one input, one exchange list and one set of numbers.
            system.scripted.add(L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(n), device);
            system.scripted.add(L"\\\\.\\CDROM" + std::to_wstring(n), device);
        }
        for (const wchar_t* path : kInterfacePaths) system.scripted.add(path, device);
        // Cases 0 to 6 send their commands on this handle; the later cases name a device by path,
        // serial or number instead.
        const os::DeviceHandle handle = system.devices().open(L"\\\\.\\PHYSICALDRIVE0", kBridgeOpenMode);
        FUZZ_CHECK(handle != os::kInvalidDevice);

        CUtility utility(system, log);
        // An operation that runs out of input midway still finishes, as exhausted integer draws
        // return the low end of their range.
        for (std::size_t n = 0; n < kMaxOperationsPerInput && input.remaining_bytes() > 0; ++n) {
            // Emptied for each operation, so the size checks below count only the requests of that
            // operation.
            exchanges.clear();
            switch (input.ConsumeIntegralInRange(0, kOperations - 1)) {
                case 0: {
                    const auto length = input.ConsumeIntegral<std::uint8_t>();
                    // The non-zero fill reveals untouched bytes: afterwards each one must be the
                    // device's data or, after a failure, 0, so a leftover 0x5A is caught unless
                    // the device sent that value.
                    auto buffer = fuzz::ExactBuffer(length, 0x5A);
                    const int r = utility.SCSI9631_Inquiry(handle, buffer.get(), length);
                    FUZZ_CHECK(KnownResult(r) && exchanges.size() == 1);
                    CheckRequest(exchanges[0], layout, kOpInquiry, kScsiDataIn, length);
                    // An inquiry may succeed with fewer bytes than asked, so the transfer count is
                    // not held against it.
                    if (r == kCommandOk) CheckSuccess(exchanges[0], layout, length, false);
                    for (std::size_t i = 0; i < length; ++i) {
                        FUZZ_CHECK(buffer[i] == (r == kCommandOk ? DataByte(exchanges[0], layout, i) : 0));
                    }
                    break;
                }
                case 1: {
                    // Reaches two past the limit, so that over-long reads are tried; those must be
                    // refused before any request is sent.
                    const std::uint32_t length = input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxRegisterTransfer + 2);
                    const auto address = input.ConsumeIntegral<std::uint16_t>();
                    auto buffer = fuzz::ExactBuffer(length, 0x5A);
                    const int r = utility.SCSI9631_AccessRegister(handle, kDirectionRead, address, buffer.get(), length);
                    FUZZ_CHECK(KnownResult(r));
                    if (length > kMaxRegisterTransfer) {
                        FUZZ_CHECK(r == kCommandRefused && exchanges.empty());
                        break;
                    }
                    FUZZ_CHECK(exchanges.size() == 1);
                    CheckRequest(exchanges[0], layout, kOpRegisterRead, kScsiDataIn, length);
                    const PassThroughHeader h = ReadPassThroughHeader(layout, exchanges[0].request.data());
                    // The address goes high byte first: 0x1234 puts 0x12 in Cdb[3] and 0x34 in
                    // Cdb[4].
                    FUZZ_CHECK(h.Cdb[1] == static_cast<std::uint8_t>(length) && h.Cdb[3] == (address >> 8) &&
                               h.Cdb[4] == (address & 0xFF));
                    if (r == kCommandOk) CheckSuccess(exchanges[0], layout, length, true);
                    for (std::size_t i = 0; i < length; ++i) {
                        FUZZ_CHECK(buffer[i] == (r == kCommandOk ? DataByte(exchanges[0], layout, i) : 0));
                    }
                    break;
                }
                case 2: {
                    const auto address = input.ConsumeIntegral<std::uint16_t>();
                    std::uint8_t value = input.ConsumeIntegral<std::uint8_t>();
                    const int r = utility.SCSI9631_AccessRegister(handle, kDirectionWrite, address, &value, 1);
                    FUZZ_CHECK(KnownResult(r) && exchanges.size() == 1);
                    CheckRequest(exchanges[0], layout, kOpRegisterWrite, kScsiDataOut, 1);
                    // In a register write this byte of the command block holds the value, where a
                    // read holds the length.
                    FUZZ_CHECK(ReadPassThroughHeader(layout, exchanges[0].request.data()).Cdb[1] == value);
                    if (r == kCommandOk) CheckSuccess(exchanges[0], layout, 1, true);
                    break;
                }
                case 3: {
                    const bool write = input.ConsumeBool();
                    // Half the draws take the one accepted size, as random lengths alone would
                    // seldom get past the refusal.
                    const std::uint32_t length =
                        input.ConsumeBool() ? CONFIG_BIN_SIZE : input.ConsumeIntegralInRange<std::uint32_t>(0, 200);
                    auto buffer = fuzz::ExactBuffer(length, 0xA5);
                    const int r = utility.SCSI9631_AccessConfigEEPROM(handle, write ? kDirectionWrite : kDirectionRead,
                                                                      buffer.get(), length);
                    FUZZ_CHECK(KnownResult(r));
                    if (length != CONFIG_BIN_SIZE) {
                        FUZZ_CHECK(r == kCommandRefused && exchanges.empty());
                        break;
                    }
                    FUZZ_CHECK(exchanges.size() == 1);
                    CheckRequest(exchanges[0], layout, write ? kOpConfigEepromWrite : kOpConfigEepromRead,
                                 write ? kScsiDataOut : kScsiDataIn, CONFIG_BIN_SIZE);
                    if (write) {
                        for (std::size_t i = 0; i < CONFIG_BIN_SIZE; ++i)
                            FUZZ_CHECK(exchanges[0].request[layout.dataArea + i] == 0xA5);
                    }
                    if (r == kCommandOk) {
                        CheckSuccess(exchanges[0], layout, CONFIG_BIN_SIZE, true);
                        // Compares the buffer for reads only. After a failed read nothing is
                        // asserted about its content, unlike the inquiry and register cases.
                        for (std::size_t i = 0; !write && i < CONFIG_BIN_SIZE; ++i)
                            FUZZ_CHECK(buffer[i] == DataByte(exchanges[0], layout, i));
                    }
                    break;
                }
                case 4: {
                    const auto firmware =
                        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::uint32_t>(1, kLargestFirmware));
                    // The provider may return fewer bytes than asked, even none, so the checks
                    // below use the vector's size and not the number drawn.
                    if (firmware.empty()) break;
                    const int r = utility.SCSI9631_AccessFirmwareEEPROM(handle, kDirectionWrite, firmware.data(),
                                                                        static_cast<std::uint32_t>(firmware.size()));
                    FUZZ_CHECK(KnownResult(r) && exchanges.size() == 1);
                    CheckRequest(exchanges[0], layout, kOpFirmwareEepromWrite, kScsiDataOut,
                                 static_cast<std::uint32_t>(firmware.size()));
                    FUZZ_CHECK(std::equal(firmware.begin(), firmware.end(),
                                          exchanges[0].request.begin() + static_cast<std::ptrdiff_t>(layout.dataArea)));
                    if (r == kCommandOk)
                        CheckSuccess(exchanges[0], layout, static_cast<std::uint32_t>(firmware.size()), true);
                    break;
                }
                case 5: {
                    const int r = utility.SCSI9631_CPURST(handle);
                    FUZZ_CHECK(KnownResult(r) && exchanges.size() == 1);
                    CheckRequest(exchanges[0], layout, kOpCpuReset, kScsiDataIn, 0);
                    // No reply buffer means no header to read back, so success is judged by
                    // completion alone.
                    FUZZ_CHECK(exchanges[0].capacity == 0);
                    if (r == kCommandOk) FUZZ_CHECK(exchanges[0].completed);
                    break;
                }
                case 6: {
                    std::wstring serial;
                    const int r = utility.ATAPassThrough_GetHDSerialNumber(handle, serial);
                    // The result is success even when the device failed; a failed request shows
                    // instead as a serial of full length made of zero characters.
                    FUZZ_CHECK(r == kCommandOk && exchanges.size() == 1);
                    CheckRequest(exchanges[0], layout, kOpAtaPassThrough12, kScsiDataIn, kIdentifySize);
                    FUZZ_CHECK(serial.size() == kIdentifySerialLength);
                    for (std::size_t i = 0; i < serial.size(); ++i) {
                        // Identify text stores each pair of characters swapped, and i ^ 1 undoes
                        // it: character 0 comes from offset 1, character 1 from offset 0.
                        const std::uint8_t expected =
                            exchanges[0].completed ? DataByte(exchanges[0], layout, kIdentifySerialOffset + (i ^ 1)) : 0;
                        FUZZ_CHECK(serial[i] == expected);
                    }
                    break;
                }
                // Two labels share one body, which gives the bridge test twice the chance of the
                // other operations.
                case 7:
                case 8: {
                    const std::uint8_t before = utility.m_ucDevCount;
                    utility.m_bListAll = input.ConsumeBool() ? 1 : 0;
                    const std::wstring path =
                        (input.ConsumeBool() ? L"\\\\.\\CDROM" : L"\\\\.\\PHYSICALDRIVE") +
                        std::to_wstring(input.ConsumeIntegralInRange<std::size_t>(0, kNumberedDevices));
                    utility.vTestHandleFromPhysicalAddress(path);
                    FUZZ_CHECK(utility.m_ucDevCount <= kMaxBridges);
                    FUZZ_CHECK(utility.m_ucDevCount == before || utility.m_ucDevCount == before + 1);
                    if (utility.m_ucDevCount == before) break;
                    // The index is in range: the count is now before + 1 and was checked to be at
                    // most kMaxBridges.
                    const DEV_ENTRY& entry = utility.m_DevList.Devs[before];
                    FUZZ_CHECK(entry.m_ucIndex == before);
                    FUZZ_CHECK(entry.m_strFWVersion.empty() || HexDigits(entry.m_strFWVersion, 2 * kFwVersionBytes));
                    FUZZ_CHECK(entry.m_strChipType.empty() ||
                               (entry.m_strChipType.size() == 1 && entry.m_strChipType[0] >= L'A' &&
                                entry.m_strChipType[0] <= L'G'));
                    FUZZ_CHECK(entry.m_strChipTypeMinor.size() <= 1);
                    FUZZ_CHECK(entry.m_strUASP.empty() || entry.m_strUASP == L"Support UASP" ||
                               entry.m_strUASP == L"Not support UASP");
                    FUZZ_CHECK(entry.m_strSpeed.empty() || entry.m_strSpeed == L"SUPER" || entry.m_strSpeed == L"HIGH" ||
                               entry.m_strSpeed == L"FULL");
                    // Earlier records may have been added with the flag off, so the list's count
                    // must match the whole device count and not merely grow by one.
                    if (utility.m_bListAll) FUZZ_CHECK(utility.m_DevList.count == utility.m_ucDevCount);
                    break;
                }
                case 9: {
                    // Only numbers given during this search may justify its result.
                    numbersGiven.clear();
                    std::set<std::uint8_t> listed;
                    // Taken before the search and over the whole array, so addresses in records
                    // not yet in use count as listed too.
                    for (const DEV_ENTRY& entry : utility.m_DevList.Devs) listed.insert(entry.m_ucPhysicalAddress);
                    std::wstring serial;
                    switch (input.ConsumeIntegralInRange(0, 2)) {
                        case 0: serial = L"0000000012AB"; break;
                        case 1: serial = L"5&1A2B3C"; break;
                        default: {
                            const std::string bytes = input.ConsumeRandomLengthString(24);
                            serial.assign(bytes.begin(), bytes.end());
                        }
                    }
                    const std::uint8_t found =
                        utility.ucGetPhysicalAddressFromSN(serial, input.ConsumeBool() ? kSearchDisk : kSearchCdRom);
                    if (found == kNotFound) break;
                    FUZZ_CHECK(!serial.empty());
                    // Catches a device number cut to a byte: 260 would become 4, which is not in
                    // the set unless a device also gave 4.
                    FUZZ_CHECK(numbersGiven.count(found) == 1);
                    FUZZ_CHECK(listed.count(found) == 0);
                    break;
                }
                case 10: {
                    const auto target = input.ConsumeIntegralInRange<std::uint8_t>(0, kMaxBridges + 1);
                    // The remainder keeps this write inside the array when the target is out of
                    // range: kMaxBridges itself changes record 0, while the call below still gets
                    // the invalid target and must refuse it without a request.
                    utility.m_DevList.Devs[target % kMaxBridges].m_ucPhysicalAddress =
                        input.ConsumeIntegralInRange<std::uint8_t>(0, kNumberedDevices);
                    ConfigEeprom eeprom;
                    eeprom.fill(0x3C);
                    const bool write = input.ConsumeBool();
                    const bool ok = utility.vWrRdConfiguration(target, write ? kDirectionWrite : kDirectionRead, eeprom);
                    if (target >= kMaxBridges) FUZZ_CHECK(!ok && exchanges.empty());
                    if (ok && !write) {
                        FUZZ_CHECK(exchanges.size() == 1);
                        for (std::size_t i = 0; i < eeprom.size(); ++i)
                            FUZZ_CHECK(eeprom[i] == DataByte(exchanges[0], layout, i));
                    }
                    break;
                }
                default: {
                    const auto number = input.ConsumeIntegralInRange<std::uint8_t>(0, kNumberedDevices);
                    const std::uint64_t start = logged.pc.elapsedMs();
                    const bool back = utility.bDetectTargetPhyUSBDevice(number);
                    // Bounded by its limit and one more pause, whatever the device answers.
                    FUZZ_CHECK(logged.pc.elapsedMs() - start <= 60000 + 500);
                    if (back) {
                        // Success without any request would be wrong in itself, and back() on an
                        // empty list is undefined.
                        FUZZ_CHECK(!exchanges.empty());
                        const Exchange& last = exchanges.back();
                        // The last answer must be the one that ended the wait: its inquiry data
                        // has to show 0x96 here, and a reply too short to reach that byte reads as
                        // 0.
                        FUZZ_CHECK(DataByte(last, layout, kInquiryChipNumberHigh) == 0x96 || last.resized);
                    }
                    break;
                }
            }
        }
        system.devices().close(handle);
    });
    return 0;
}
