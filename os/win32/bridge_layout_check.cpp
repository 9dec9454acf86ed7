// The layouts StorFlash builds by hand, held against the platform's own declarations in every Windows build:
// SCSI_PASS_THROUGH in this build's pointer size, the storage structures and the I/O-control codes. A
// description that drifted from Windows' would not compile.
#include <windows.h>

#include <winioctl.h>
#include <ntddscsi.h>

#include <cstddef>

#include "storflash/bridge_contract.h"
#include "storflash/scsi_pass_through.h"

namespace {

namespace sf = storflash;
using F = sf::PassThroughField;
// Each build proves only the layout of its own pointer size: a 32-bit build checks LayoutFor(4), a
// 64-bit one LayoutFor(8), so both must be compiled to cover the two.
constexpr sf::PassThroughLayout kLayout = sf::LayoutFor(sizeof(void*));

static_assert(kLayout.at(F::Length) == offsetof(SCSI_PASS_THROUGH, Length));
static_assert(kLayout.at(F::ScsiStatus) == offsetof(SCSI_PASS_THROUGH, ScsiStatus));
static_assert(kLayout.at(F::PathId) == offsetof(SCSI_PASS_THROUGH, PathId));
static_assert(kLayout.at(F::TargetId) == offsetof(SCSI_PASS_THROUGH, TargetId));
static_assert(kLayout.at(F::Lun) == offsetof(SCSI_PASS_THROUGH, Lun));
static_assert(kLayout.at(F::CdbLength) == offsetof(SCSI_PASS_THROUGH, CdbLength));
static_assert(kLayout.at(F::SenseInfoLength) == offsetof(SCSI_PASS_THROUGH, SenseInfoLength));
// DataIn is a single byte at offset 8; three bytes of padding follow, because the 32-bit
// DataTransferLength has to start at a multiple of four, 12.
static_assert(kLayout.at(F::DataIn) == offsetof(SCSI_PASS_THROUGH, DataIn));
static_assert(kLayout.at(F::DataTransferLength) == offsetof(SCSI_PASS_THROUGH, DataTransferLength));
static_assert(kLayout.at(F::TimeOutValue) == offsetof(SCSI_PASS_THROUGH, TimeOutValue));
// Here the two pointer sizes part. This field is as wide as a pointer and aligned to it:
// TimeOutValue ends at 20, so it starts at 20 in a 32-bit build and at 24 in a 64-bit one.
// SenseInfoOffset and Cdb shift with it, from 24 and 28 to 32 and 36.
static_assert(kLayout.at(F::DataBufferOffset) == offsetof(SCSI_PASS_THROUGH, DataBufferOffset));
static_assert(kLayout.at(F::SenseInfoOffset) == offsetof(SCSI_PASS_THROUGH, SenseInfoOffset));
static_assert(kLayout.at(F::Cdb) == offsetof(SCSI_PASS_THROUGH, Cdb));
// The size counts the padding at the end: Cdb ends at 44 in a 32-bit build, and at 52 in a 64-bit
// one, which is rounded up to 56.
static_assert(kLayout.structureSize == sizeof(SCSI_PASS_THROUGH));

// The request with its sense and data areas, as a program declares it for the call.
struct PassThroughWithBuffers {
    SCSI_PASS_THROUGH spt;
    // Byte arrays need no alignment, so the sense area follows this field directly: at 48 in a
    // 32-bit build, at 60 in a 64-bit one.
    ULONG filler;
    UCHAR sense[sf::kSenseAreaSize];
    UCHAR data[sf::kDataAreaSize];
};
static_assert(kLayout.senseArea == offsetof(PassThroughWithBuffers, sense));
static_assert(kLayout.dataArea == offsetof(PassThroughWithBuffers, data));
static_assert(kLayout.bufferSize == sizeof(PassThroughWithBuffers));

static_assert(sf::kIoctlScsiPassThrough == IOCTL_SCSI_PASS_THROUGH);
static_assert(sf::kIoctlStorageGetDeviceNumber == IOCTL_STORAGE_GET_DEVICE_NUMBER);
static_assert(sf::kIoctlStorageQueryProperty == IOCTL_STORAGE_QUERY_PROPERTY);
static_assert(sf::kIoctlDiskGetDriveGeometryEx == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX);

static_assert(sf::kDeviceNumberSize == sizeof(STORAGE_DEVICE_NUMBER));
static_assert(sf::kDeviceNumberNumber == offsetof(STORAGE_DEVICE_NUMBER, DeviceNumber));
static_assert(sf::kPropertyQuerySize == sizeof(STORAGE_PROPERTY_QUERY));
static_assert(sf::kDescriptorSize == offsetof(STORAGE_DEVICE_DESCRIPTOR, Size));
static_assert(sf::kDescriptorSerialNumberOffset == offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset));
static_assert(sf::kDescriptorBusType == offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType));
// The size covers more than the fixed fields: the structure ends in a one-byte array, and its 37
// bytes are padded to 40.
static_assert(sf::kDescriptorHeaderSize == sizeof(STORAGE_DEVICE_DESCRIPTOR));
static_assert(sf::kBusTypeUsb == BusTypeUsb && sf::kBusTypeScsi == BusTypeScsi && sf::kBusTypeSata == BusTypeSata);
static_assert(sf::kGeometryExSize == sizeof(DISK_GEOMETRY_EX));
static_assert(sf::kFixedMedia == FixedMedia && sf::kRemovableMediaType == RemovableMedia);
static_assert(sf::kFileDeviceDisk == FILE_DEVICE_DISK && sf::kFileDeviceCdRom == FILE_DEVICE_CD_ROM);
static_assert(sf::kStorageDeviceProperty == StorageDeviceProperty && sf::kPropertyStandardQuery == PropertyStandardQuery);
static_assert(sf::kGeometryTracksPerCylinder == offsetof(DISK_GEOMETRY, TracksPerCylinder));
static_assert(sf::kGeometrySectorsPerTrack == offsetof(DISK_GEOMETRY, SectorsPerTrack));
// DISK_GEOMETRY is the first member of DISK_GEOMETRY_EX, so the two offsets above also count from
// the start of the larger structure.
static_assert(sf::kGeometryDiskSize == offsetof(DISK_GEOMETRY_EX, DiskSize));
static_assert(sf::kScsiDataIn == SCSI_IOCTL_DATA_IN && sf::kScsiDataOut == SCSI_IOCTL_DATA_OUT);

}  // namespace
