/*
 * Simulates the disk or CD-ROM device that Windows' storage drivers put on top of a USB bridge.
 * Make picks the device number, publish registers the device node and the name, and ioControl then
 * answers requests: device number, property and geometry from the bridge's configuration, SCSI
 * pass-through by handing the command block to the bridge. The bridge is held weakly, so a request
 * first has to lock it. Requests take simulated time by sleeping on the scheduler before they are
 * answered.
 */
#include "sim/devices/bridge_storage_driver.h"

#include <algorithm>
#include <cwchar>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "common/wide_text.h"
#include "sim/machine/machine.h"
#include "sim/adapter/sim_process.h"
#include "sim/devices/usb_bridge.h"
#include "storflash/bridge_contract.h"
#include "storflash/scsi_pass_through.h"

namespace sim {

namespace sf = storflash;
namespace usb = common::usb;

namespace {

constexpr std::uint32_t kCdSectorBytes = 2048;
constexpr std::uint32_t kTracksPerCylinder = 255;
constexpr std::uint32_t kSectorsPerTrack = 63;
constexpr std::uint8_t kInquiryRemovable = 0x80;  // INQUIRY byte 1
// The first number the disk class gives a disk: PhysicalDrive0 is the system disk.
constexpr std::uint32_t kFirstDiskNumber = 1;

const os::Guid kDiskDriveClass = os::GuidOf(usb::GUID_DEVCLASS_DISKDRIVE);
const os::Guid kCdRomClass = os::GuidOf(usb::GUID_DEVCLASS_CDROM);
const os::Guid kDiskInterface = os::GuidOf(usb::GUID_DEVINTERFACE_DISK);
const os::Guid kCdRomInterface = os::GuidOf(usb::GUID_DEVINTERFACE_CDROM);

std::wstring NamePrefix(bool cdRom) { return cdRom ? L"\\\\.\\CdRom" : L"\\\\.\\PhysicalDrive"; }

// A text as a device instance id holds it: blanks and commas become "_".
std::wstring InstanceText(std::wstring text) {
    for (wchar_t& c : text) {
        if (c == L' ' || c == L',') c = L'_';
    }
    return text;
}

// Picks the instance part in this order: the configured one, the serial number (string 3) in upper
// case, a generated one. Serial "ab 12" gives "AB_12&0".
std::wstring StorageInstanceId(const UsbBridgeConfig& config) {
    auto serial = config.strings.find(3);
    std::wstring instance;
    if (config.storageInstance) {
        instance = *config.storageInstance;
    } else if (serial != config.strings.end() && !serial->second.empty()) {
        instance = InstanceText(common::UpperCase(serial->second)) + L"&0";
    } else {
        wchar_t generated[32];
        // A 32-bit FNV-1a hash of the bridge's id, so a bridge without a serial number gets the
        // same instance id in each run.
        std::uint32_t hash = 2166136261u;
        for (char c : config.id) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
        std::swprintf(generated, 32, L"7&%08x&0", hash);
        instance = generated;
    }
    return std::wstring(L"USBSTOR\\") + (config.cdRomOnly ? L"CdRom" : L"Disk") + L"&Ven_" +
           InstanceText(config.inquiryVendor) + L"&Prod_" + InstanceText(config.inquiryProduct) + L"&Rev_" +
           InstanceText(config.inquiryRevision) + L"\\" + instance;
}

// The port driver's rules for a pass-through request, and what the bridge's contract fixes beyond them.
bool PassThroughLayoutHolds(const sf::PassThroughLayout& layout, const sf::PassThroughHeader& h,
                            const os::Bytes& request, const os::Bytes& reply) {
    // The system buffer of a buffered request is the larger of the two.
    const std::size_t room = std::max(request.size(), reply.size());
    // Held in 64 bits so that adding an offset to it below cannot wrap around.
    const std::uint64_t length = h.DataTransferLength;
    // A request with no stated data direction passes only if it moves no data.
    if (h.Length != layout.structureSize || h.CdbLength == 0 || h.CdbLength > sf::kCdbSize ||
        h.DataIn > sf::kScsiDataUnspecified || (h.DataIn == sf::kScsiDataUnspecified && length > 0) ||
        h.TimeOutValue == 0 || length > sf::kDataAreaSize) {
        return false;
    }
    // The sum is formed in 64 bits: offset 0xFFFFFFF0 plus length 32 would wrap to 16 in 32 bits
    // and pass as inside the buffer.
    if (h.SenseInfoOffset < layout.structureSize || std::uint64_t(h.SenseInfoOffset) + h.SenseInfoLength > room) {
        return false;
    }
    // What the contract fixes beyond the port driver's own rules: the sense and data areas where the
    // program's buffer has them, its sense length, and each command's time-out.
    const std::optional<std::uint32_t> timeout = sf::CommandTimeout(h.Cdb[0]);
    // The time-out is compared only for commands that CommandTimeout knows; for others any nonzero
    // value will do.
    if (h.SenseInfoLength != sf::kSenseInfoLength || h.SenseInfoOffset != layout.senseArea ||
        h.DataBufferOffset != layout.dataArea || (timeout && h.TimeOutValue != *timeout)) {
        return false;
    }
    if (length > 0) {
        const std::uint64_t end = h.DataBufferOffset + length;
        const bool out = h.DataIn == sf::kScsiDataOut;
        // Outgoing data is read from the request and incoming data is returned in the reply, so
        // the area must fit that one buffer, not just the larger of the two. passThrough relies on
        // this when it points into the request.
        if (h.DataBufferOffset < layout.structureSize || end > (out ? request.size() : reply.size())) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<BridgeStorageDevice> BridgeStorageDevice::Make(Machine& machine, std::weak_ptr<UsbBridge> bridge,
                                                               const UsbBridgeConfig& config) {
    const bool cdRom = config.cdRomOnly;
    std::uint32_t number = config.deviceNumber.value_or(cdRom ? 0 : kFirstDiskNumber);
    // A configured number is taken as it stands. Otherwise the search starts at 0 for a CD-ROM and
    // 1 for a disk and takes the first number whose name finds no device: with PhysicalDrive1
    // present, a new disk becomes PhysicalDrive2.
    if (!config.deviceNumber) {
        while (machine.device(NamePrefix(cdRom) + std::to_wstring(number))) ++number;
    }
    return std::make_shared<BridgeStorageDevice>(machine, std::move(bridge), cdRom, number);
}

BridgeStorageDevice::BridgeStorageDevice(Machine& machine, std::weak_ptr<UsbBridge> bridge, bool cdRom,
                                         std::uint32_t number)
    : machine_(machine), bridge_(std::move(bridge)), cdRom_(cdRom), number_(number) {}

std::wstring BridgeStorageDevice::name() const { return NamePrefix(cdRom_) + std::to_wstring(number_); }

// Makes the device reachable in two ways: through the device interface of its node and through its
// plain name. Both hold shared_from_this, so the object must already be owned by a shared_ptr, as
// Make provides.
void BridgeStorageDevice::publish(const UsbBridgeConfig& config, UsbPortContext& context) {
    DevNodeSpec spec;
    spec.instanceId = StorageInstanceId(config);
    spec.setupClass = cdRom_ ? kCdRomClass : kDiskDriveClass;
    spec.description = config.inquiryVendor + L" " + config.inquiryProduct + L" USB Device";
    const std::wstring kindText = cdRom_ ? L"CdRom" : L"Disk";
    const std::wstring hardware = L"USBSTOR\\" + kindText + InstanceText(config.inquiryVendor) +
                                  InstanceText(config.inquiryProduct) + InstanceText(config.inquiryRevision);
    // The ids run from the most specific to the most general: vendor, product and revision, then
    // vendor alone, then the bare kind, then the generic name.
    spec.hardwareIds = {hardware, L"USBSTOR\\" + kindText + InstanceText(config.inquiryVendor), L"USBSTOR\\" + kindText,
                        cdRom_ ? L"GenCdRom" : L"GenDisk"};
    spec.compatibleIds = {L"USBSTOR\\" + kindText, L"USBSTOR\\RAW"};
    spec.service = cdRom_ ? L"cdrom" : L"disk";
    spec.interfaces.push_back(DevNodeInterface{cdRom_ ? kCdRomInterface : kDiskInterface, shared_from_this(), L""});
    context.addChild(std::move(spec));
    context.publish(name(), shared_from_this());
}

std::size_t BridgeStorageDevice::callerPointerSize(Scheduler& scheduler) const {
    // 4 bytes is the answer when no simulated thread is running or its process cannot be found.
    std::size_t pointerSize = 4;
    if (SimThread* thread = scheduler.current()) {
        if (ProcessRecord* record = machine_.process(thread->processId()); record && record->process) {
            pointerSize = record->process->pointerSize();
        }
    }
    return pointerSize;
}

os::IoControlResult BridgeStorageDevice::ioControl(Scheduler& scheduler, std::uint32_t code, const os::Bytes& request,
                                                   os::Bytes& reply) {
    // The locked pointer keeps the bridge alive for the whole request, including the sleeps,
    // during which other simulated threads may run.
    auto bridge = bridge_.lock();
    if (!connected_ || !bridge) {
        scheduler.sleep(kMillisecond);
        return Failed(os::kErrorDeviceNotConnected);
    }
    // Pass-through leaves before the common sleep because it works out its own time from the
    // command.
    if (code == sf::kIoctlScsiPassThrough) return passThrough(scheduler, *bridge, request, reply);
    scheduler.sleep(bridge->config().timing.command);
    switch (code) {
    case sf::kIoctlStorageGetDeviceNumber:
        if (reply.size() < sf::kDeviceNumberSize) return Failed(os::kErrorInsufficientBuffer);
        common::PutLe32(&reply[sf::kDeviceNumberType], cdRom_ ? sf::kFileDeviceCdRom : sf::kFileDeviceDisk);
        common::PutLe32(&reply[sf::kDeviceNumberNumber], number_);
        // 0xFFFFFFFF (-1) marks a device that cannot be partitioned; 0 stands for the whole disk.
        common::PutLe32(&reply[sf::kDeviceNumberPartition], cdRom_ ? 0xFFFFFFFFu : 0);
        return Completed(sf::kDeviceNumberSize);
    case sf::kIoctlStorageQueryProperty:
        return queryProperty(*bridge, request, reply);
    case sf::kIoctlDiskGetDriveGeometryEx:
        return driveGeometry(*bridge, reply);
    default:
        return Failed(os::kErrorInvalidFunction);
    }
}

os::IoControlResult BridgeStorageDevice::queryProperty(const UsbBridge& bridge, const os::Bytes& request,
                                                       os::Bytes& reply) const {
    // The two 32-bit fields read next, property and query type, take 8 bytes.
    if (request.size() < 8) return Failed(os::kErrorInvalidParameter);
    if (common::GetLe32(&request[0]) != sf::kStorageDeviceProperty ||
        common::GetLe32(&request[4]) != sf::kPropertyStandardQuery) {
        return Failed(os::kErrorNotSupported);
    }
    // A reply may be shorter than the descriptor but must hold its first 8 bytes, so a caller can
    // learn the full size first and ask again with a larger buffer.
    if (reply.size() < 8) return Failed(os::kErrorInsufficientBuffer);
    const UsbBridgeConfig& config = bridge.config();
    os::Bytes d(sf::kDescriptorHeaderSize, 0);
    // Appends a zero-terminated text behind the header and notes where it starts. The offset has
    // to be taken before the append: after an 8-character vendor, the product starts 9 bytes
    // further on. Characters are cut to their low byte.
    auto text = [&](std::uint32_t offsetField, const std::wstring& value) {
        common::PutLe32(&d[offsetField], static_cast<std::uint32_t>(d.size()));
        for (wchar_t c : value) d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    };
    text(sf::kDescriptorVendorIdOffset, config.inquiryVendor);
    text(sf::kDescriptorProductIdOffset, config.inquiryProduct);
    text(sf::kDescriptorProductRevisionOffset, config.inquiryRevision);
    auto serial = config.strings.find(3);
    // Without a serial string the offset stays 0, meaning there is none.
    if (serial != config.strings.end()) text(sf::kDescriptorSerialNumberOffset, serial->second);
    // Both fields take the final size, so they are written after the last text has been appended.
    common::PutLe32(&d[sf::kDescriptorVersion], static_cast<std::uint32_t>(d.size()));
    common::PutLe32(&d[sf::kDescriptorSize], static_cast<std::uint32_t>(d.size()));
    // The device type and whether its medium is removable, as the driver read them from the INQUIRY data.
    const os::Bytes inquiry = bridge.inquiryData();
    d[sf::kDescriptorDeviceType] = inquiry[0];
    d[sf::kDescriptorRemovableMedia] = (inquiry[1] & kInquiryRemovable) != 0 ? 1 : 0;
    common::PutLe32(&d[sf::kDescriptorBusType], config.busType);
    // A short reply gets the start of the descriptor, while the size field inside still tells the
    // full length.
    const std::size_t n = std::min(reply.size(), d.size());
    std::copy_n(d.begin(), n, reply.begin());
    return Completed(n);
}

os::IoControlResult BridgeStorageDevice::driveGeometry(const UsbBridge& bridge, os::Bytes& reply) const {
    const UsbBridgeConfig& config = bridge.config();
    // The geometry describes a medium, so a bridge without a drive or without a medium reports
    // "not ready".
    if (!config.medium || !config.drive) return Failed(os::kErrorNotReady);
    if (reply.size() < sf::kGeometryDiskSize + 8) return Failed(os::kErrorInsufficientBuffer);
    const std::uint32_t sector = cdRom_ ? kCdSectorBytes : kBridgeDriveSectorBytes;
    const std::uint64_t capacity = config.drive->capacityBytes;
    // The division rounds down: at 2048 bytes per sector a cylinder is 255 * 63 * 2048 = 32901120
    // bytes, so 700000000 bytes give 21 cylinders. The exact capacity goes into the disk-size
    // field.
    common::PutLe64(&reply[sf::kGeometryCylinders], capacity / (std::uint64_t(kTracksPerCylinder) * kSectorsPerTrack * sector));
    common::PutLe32(&reply[sf::kGeometryMediaType], cdRom_ ? sf::kRemovableMediaType : sf::kFixedMedia);
    common::PutLe32(&reply[sf::kGeometryTracksPerCylinder], kTracksPerCylinder);
    common::PutLe32(&reply[sf::kGeometrySectorsPerTrack], kSectorsPerTrack);
    common::PutLe32(&reply[sf::kGeometryBytesPerSector], sector);
    common::PutLe64(&reply[sf::kGeometryDiskSize], capacity);
    const std::size_t n = std::min<std::size_t>(reply.size(), sf::kGeometryExSize);
    // Clears what follows the disk size up to the end of the structure or of the reply, whichever
    // comes first, so no caller bytes are reported as geometry.
    std::fill(reply.begin() + sf::kGeometryDiskSize + 8, reply.begin() + static_cast<std::ptrdiff_t>(n), 0);
    return Completed(n);
}

// Runs one SCSI command through the bridge: reads the header in the caller's layout, waits the
// command's time, checks the request, issues the command and builds the reply. A SCSI error status
// still completes the call, with the status in the header; the call itself fails for a refused
// request, an unanswered command or a system error from the bridge.
os::IoControlResult BridgeStorageDevice::passThrough(Scheduler& scheduler, UsbBridge& bridge, const os::Bytes& request,
                                                     os::Bytes& reply) {
    // The layout a pass-through request must have is that of the calling process.
    const sf::PassThroughLayout layout = sf::LayoutFor(callerPointerSize(scheduler));
    const bool whole = request.size() >= layout.structureSize;
    // A request too short for the header is not read; an empty header stands in until the refusal
    // below.
    const sf::PassThroughHeader h = whole ? sf::ReadPassThroughHeader(layout, request.data()) : sf::PassThroughHeader{};
    // The command takes its time before its answer; which command it is decides how long.
    const Nanos time = whole ? bridge.commandTime(h.Cdb.data(), h.DataTransferLength) : bridge.config().timing.command;
    scheduler.sleep(time);
    // This must come before the command is built, since the data pointer taken from the request is
    // only in range once the layout holds.
    if (!whole || !PassThroughLayoutHolds(layout, h, request, reply)) {
        bridge.countRefusal();
        return Failed(os::kErrorInvalidParameter);
    }

    BridgeCommand command;
    // The command borrows the header's command block and the request's data, so both must outlive
    // the call to the bridge.
    command.cdb = h.Cdb.data();
    command.cdbLength = h.CdbLength;
    command.dataIn = h.DataIn;
    command.length = h.DataTransferLength;
    command.out = h.DataIn == sf::kScsiDataOut && h.DataTransferLength > 0 ? request.data() + h.DataBufferOffset
                                                                            : nullptr;
    const BridgeAnswer e = bridge.command(scheduler.now(), command);
    if (e.unanswered) {
        // The port driver aborts the command once its time-out has passed.
        const Nanos timeout = static_cast<Nanos>(h.TimeOutValue) * 1000 * kMillisecond;
        // The command's own time has already been slept, so only the rest is added: with a
        // 10-second time-out and a 2-second command, 8 more seconds pass.
        if (timeout > time) scheduler.sleep(timeout - time);
        return Failed(os::kErrorSemTimeout);
    }
    if (e.systemError) return Failed(*e.systemError);

    // The answer is written over the request in the system buffer, and as much of it as the output holds
    // goes back.
    const std::size_t room = std::max(request.size(), reply.size());
    // Starting from a copy of the request means that bytes neither the header, the sense data nor
    // the read data overwrite go back as the caller sent them; space beyond the request is zero.
    os::Bytes system(room, 0);
    std::copy(request.begin(), request.end(), system.begin());
    sf::PassThroughHeader back = h;
    back.ScsiStatus = e.status;
    back.DataTransferLength = e.moved;
    // Stays 0 unless the command ends in a check condition, so the caller can tell whether sense
    // data came back.
    back.SenseInfoLength = 0;
    std::size_t returned = layout.structureSize;
    if (e.status == sf::kScsiStatusCheckCondition) {
        const std::size_t n = std::min<std::size_t>(h.SenseInfoLength, e.sense.size());
        std::copy_n(e.sense.begin(), n, system.begin() + h.SenseInfoOffset);
        back.SenseInfoLength = static_cast<std::uint8_t>(n);
        // The reply must reach to the end of the sense data, not just of the header.
        returned = std::max<std::size_t>(returned, h.SenseInfoOffset + n);
    }
    if (h.DataIn == sf::kScsiDataIn && e.moved > 0) {
        // The layout check covered the requested length, so the bridge must not report more bytes
        // moved than were asked for.
        std::copy_n(e.data.begin(), e.moved, system.begin() + static_cast<std::ptrdiff_t>(h.DataBufferOffset));
        // With the data area at offset 80 and 512 bytes moved, 592 bytes go back. This replaces
        // the earlier value, so the data area has to lie behind the sense area.
        returned = h.DataBufferOffset + e.moved;
    }
    sf::WritePassThroughHeader(layout, back, system.data());
    returned = std::min(returned, reply.size());
    std::copy_n(system.begin(), returned, reply.begin());
    return Completed(returned);
}

}  // namespace sim
