// SCSI_PASS_THROUGH as IOCTL_SCSI_PASS_THROUGH carries it, with the sense and data areas behind it in one
// buffer. The program builds every bridge command in this form and reads the answer from it; a storage
// stack (or the simulated one) decodes the request and writes its answer by the same description.
//
// One description of the fields gives both layouts. Every field sits at the next offset its natural
// alignment allows; DataBufferOffset is pointer-sized (ULONG_PTR), so in a 64-bit process it is 8 bytes on
// an 8-byte boundary and moves every field behind it:
//
//   field                 size       32-bit process   64-bit process
//   Length                2          0                0
//   ScsiStatus            1          2                2
//   PathId TargetId Lun   1 each     3 4 5            3 4 5
//   CdbLength             1          6                6
//   SenseInfoLength       1          7                7
//   DataIn                1          8                8
//   DataTransferLength    4          12               12
//   TimeOutValue          4          16               16
//   DataBufferOffset      pointer    20               24
//   SenseInfoOffset       4          24               32
//   Cdb                   16         28               36
//   the structure's size             44               56   (Length holds it)
//   Filler                4          44               56
//   sense area            32         48               60
//   data area             65536      80               92
//   whole buffer                     65616            65632
//
// Windows takes the 32-bit layout from a 32-bit program, also on 64-bit Windows, and the 64-bit one from a
// 64-bit program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace storflash {

constexpr std::uint32_t kIoctlScsiPassThrough = 0x4D004;

// DataIn values.
constexpr std::uint8_t kScsiDataOut = 0;
constexpr std::uint8_t kScsiDataIn = 1;
constexpr std::uint8_t kScsiDataUnspecified = 2;

constexpr std::size_t kCdbSize = 16;
constexpr std::size_t kSenseAreaSize = 32;
constexpr std::size_t kDataAreaSize = 65536;

enum class PassThroughField : int {
    Length,
    ScsiStatus,
    PathId,
    TargetId,
    Lun,
    CdbLength,
    SenseInfoLength,
    DataIn,
    DataTransferLength,
    TimeOutValue,
    DataBufferOffset,
    SenseInfoOffset,
    Cdb,
    Count
};

// Where everything lies for a process whose pointers are `pointerSize` bytes.
struct PassThroughLayout {
    std::size_t pointerSize = 0;
    std::array<std::size_t, static_cast<std::size_t>(PassThroughField::Count)> offsets{};
    std::size_t structureSize = 0;  // sizeof(SCSI_PASS_THROUGH)
    std::size_t senseArea = 0;
    std::size_t dataArea = 0;
    std::size_t bufferSize = 0;

    constexpr std::size_t at(PassThroughField field) const { return offsets[static_cast<std::size_t>(field)]; }
};

namespace detail {

// Size of each field in the order of PassThroughField; 0 stands for pointer-sized.
constexpr std::size_t kFieldSizes[] = {2, 1, 1, 1, 1, 1, 1, 1, 4, 4, 0, 4, kCdbSize};
// Alignment of each field; 0 stands for pointer-sized.
constexpr std::size_t kFieldAlignments[] = {2, 1, 1, 1, 1, 1, 1, 1, 4, 4, 0, 4, 1};

constexpr std::size_t AlignUp(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

}  // namespace detail

constexpr PassThroughLayout LayoutFor(std::size_t pointerSize) {
    PassThroughLayout layout;
    layout.pointerSize = pointerSize;
    std::size_t offset = 0, widest = 1;
    for (std::size_t i = 0; i < layout.offsets.size(); ++i) {
        const std::size_t size = detail::kFieldSizes[i] ? detail::kFieldSizes[i] : pointerSize;
        const std::size_t alignment = detail::kFieldAlignments[i] ? detail::kFieldAlignments[i] : pointerSize;
        offset = detail::AlignUp(offset, alignment);
        layout.offsets[i] = offset;
        offset += size;
        if (alignment > widest) widest = alignment;
    }
    layout.structureSize = detail::AlignUp(offset, widest);
    // The buffer is the structure, a 4-byte filler, the sense area and the data area, padded as a whole.
    layout.senseArea = layout.structureSize + 4;
    layout.dataArea = layout.senseArea + kSenseAreaSize;
    layout.bufferSize = detail::AlignUp(layout.dataArea + kDataAreaSize, widest);
    return layout;
}

// The fields of one request or answer.
struct PassThroughHeader {
    std::uint16_t Length = 0;
    std::uint8_t ScsiStatus = 0;
    std::uint8_t PathId = 0;
    std::uint8_t TargetId = 0;
    std::uint8_t Lun = 0;
    std::uint8_t CdbLength = 0;
    std::uint8_t SenseInfoLength = 0;
    std::uint8_t DataIn = 0;
    std::uint32_t DataTransferLength = 0;
    std::uint32_t TimeOutValue = 0;
    std::uint64_t DataBufferOffset = 0;
    std::uint32_t SenseInfoOffset = 0;
    std::array<std::uint8_t, kCdbSize> Cdb{};
};

// Writes the fields into the first layout.structureSize bytes of `buffer` (little-endian).
void WritePassThroughHeader(const PassThroughLayout& layout, const PassThroughHeader& header, std::uint8_t* buffer);
// Reads them from the first layout.structureSize bytes of `buffer`.
PassThroughHeader ReadPassThroughHeader(const PassThroughLayout& layout, const std::uint8_t* buffer);

}  // namespace storflash
