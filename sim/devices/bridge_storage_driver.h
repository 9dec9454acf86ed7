// Windows' storage stack above a simulated USB-to-SATA bridge (sim/devices/usb_bridge.h): the storage device the USB
// storage driver presents for it, which takes Windows' requests, checks their layout as the port driver
// does, answers what the driver knows itself and passes the commands to the chip.
//
// The model
// ---------
// The storage device. Windows' USB storage driver presents below the bridge's function a disk, or for a
// bridge that shows only its CD-ROM a CD-ROM:
//   instance id   "USBSTOR\Disk&Ven_<vendor>&Prod_<product>&Rev_<revision>\<serial>&0" (CdRom for a CD-ROM;
//                 the texts of the INQUIRY data with blanks as "_"; "7&<hash>&0" without a serial number,
//                 or the text the scenario gives, as Windows makes one for a serial number it cannot use)
//   setup class   disk drives {4D36E967-...} or CD-ROM drives {4D36E965-...}
//   interface     disks {53F56307-...} or CD-ROM devices {53F56308-...}
//   device number the lowest not in use, from 1 for disks ("\\.\PhysicalDrive0" is the system disk) and
//                 from 0 for CD-ROM devices ("\\.\CdRom0"), unless the scenario fixes it
// The device object is reached by the interface path and by "\\.\PhysicalDriveN" or "\\.\CdRomN"; it goes
// when the bridge leaves the bus (a handle opened before reaches nothing: ERROR_DEVICE_NOT_CONNECTED), and
// the bridge comes back as a new one that may have another number.
//
// Storage I/O controls, from any handle (they need no access rights):
//   IOCTL_STORAGE_GET_DEVICE_NUMBER    device type 7 (disk) or 2 (CD-ROM), the number, partition 0 (-1 for
//                                      a CD-ROM)
//   IOCTL_STORAGE_QUERY_PROPERTY       only the standard query of the device property: the descriptor with
//                                      the INQUIRY texts, the serial number and the bus type of the scenario
//                                      (USB unless it says otherwise), as much of it as the buffer holds
//   IOCTL_DISK_GET_DRIVE_GEOMETRY_EX   the drive's geometry; without a medium ERROR_NOT_READY
// IOCTL_SCSI_PASS_THROUGH needs a handle opened for reading and writing. The request must be the
// SCSI_PASS_THROUGH of the calling process's architecture (storflash/scsi_pass_through.h: the simulated
// programs are the 32-bit product, a 64-bit tool uses the 64-bit layout): Length equal to the structure
// size, a CDB length of 1 to 16, DataIn 0 or 1 (2 only without data), a time-out, the sense and data
// areas behind the structure and inside the buffers, the data of a data-out command inside the input and
// room in the output for a data-in command's data, at most 65536 bytes. Anything else fails with
// ERROR_INVALID_PARAMETER before the chip sees it, as the port driver refuses it (the bridge counts it as
// refused). The bridge's contract (storflash/bridge_contract.h) fixes more than the port driver does, and
// the simulated stack holds every request to it the same way: 24 sense bytes asked for, the sense and
// data areas exactly where the caller's layout puts them, and the time-out of its command (a request with
// an opcode outside the command set needs only some time-out; the chip refuses it). The answer is written
// back over the request: ScsiStatus, DataTransferLength (the bytes moved), the sense data after a CHECK
// CONDITION, a data-in command's data; the output length need only hold what comes back. A command the
// chip never answers is given up once its time-out (TimeOutValue) has passed: the request fails with
// ERROR_SEM_TIMEOUT.
//
// Time. Every request takes the bridge's modelled time on the calling thread: a pass-through request the
// time of its command, the others that of a plain command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/types.h"
#include "sim/machine/device.h"
#include "sim/machine/scheduler.h"

namespace sim {

class Machine;
class UsbBridge;
class UsbPortContext;
struct UsbBridgeConfig;

// The storage device object of one arrival of a bridge.
class BridgeStorageDevice : public Device, public std::enable_shared_from_this<BridgeStorageDevice> {
public:
    // The storage device of a bridge that has arrived with `config`, under the lowest number free now (or
    // the one the scenario fixes); publish() brings it to the machine.
    static std::shared_ptr<BridgeStorageDevice> Make(Machine& machine, std::weak_ptr<UsbBridge> bridge,
                                                     const UsbBridgeConfig& config);
    BridgeStorageDevice(Machine& machine, std::weak_ptr<UsbBridge> bridge, bool cdRom, std::uint32_t number);

    // Its device node below the bridge's function, its interface and its "\\.\" name.
    void publish(const UsbBridgeConfig& config, UsbPortContext& context);

    os::IoControlResult ioControl(Scheduler& scheduler, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override;
    bool present() const override { return connected_; }
    void disconnect() { connected_ = false; }

    std::uint32_t number() const { return number_; }
    // "\\.\PhysicalDriveN" or "\\.\CdRomN".
    std::wstring name() const;

private:
    os::IoControlResult passThrough(Scheduler& scheduler, UsbBridge& bridge, const os::Bytes& request,
                                    os::Bytes& reply);
    os::IoControlResult queryProperty(const UsbBridge& bridge, const os::Bytes& request, os::Bytes& reply) const;
    os::IoControlResult driveGeometry(const UsbBridge& bridge, os::Bytes& reply) const;
    // The pointer size of the calling process, whose layout a pass-through request has.
    std::size_t callerPointerSize(Scheduler& scheduler) const;

    Machine& machine_;
    std::weak_ptr<UsbBridge> bridge_;
    bool cdRom_;
    std::uint32_t number_;
    bool connected_ = true;
};

}  // namespace sim
