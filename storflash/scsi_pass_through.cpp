/*
 * Converts one SCSI pass-through request or answer between a PassThroughHeader and the raw
 * little-endian bytes at the front of the buffer. Both directions take their offsets from the same
 * PassThroughLayout, so writer and reader must be given the same pointer size. Neither checks the
 * buffer's length or the field values; the caller supplies at least structureSize bytes.
 */
#include "storflash/scsi_pass_through.h"

#include <algorithm>

#include "common/byte_order.h"

namespace storflash {

using F = PassThroughField;

// With 4-byte pointers Cdb ends at 28 + 16 = 44, already a multiple of 4. With 8-byte pointers it
// ends at 36 + 16 = 52, which rounds up to 56, and the whole buffer rounds from 92 + 65536 = 65628
// up to 65632.
static_assert(LayoutFor(4).structureSize == 44 && LayoutFor(4).dataArea == 80 && LayoutFor(4).bufferSize == 65616);
static_assert(LayoutFor(8).structureSize == 56 && LayoutFor(8).dataArea == 92 && LayoutFor(8).bufferSize == 65632);

void WritePassThroughHeader(const PassThroughLayout& layout, const PassThroughHeader& h, std::uint8_t* b) {
    // Clears the alignment gaps too, such as bytes 9 to 11 behind DataIn, which no line below
    // writes. The sense and data areas behind the structure stay as they are.
    std::fill_n(b, layout.structureSize, 0);
    common::PutLe16(b + layout.at(F::Length), h.Length);
    b[layout.at(F::ScsiStatus)] = h.ScsiStatus;
    b[layout.at(F::PathId)] = h.PathId;
    b[layout.at(F::TargetId)] = h.TargetId;
    b[layout.at(F::Lun)] = h.Lun;
    b[layout.at(F::CdbLength)] = h.CdbLength;
    b[layout.at(F::SenseInfoLength)] = h.SenseInfoLength;
    b[layout.at(F::DataIn)] = h.DataIn;
    common::PutLe32(b + layout.at(F::DataTransferLength), h.DataTransferLength);
    common::PutLe32(b + layout.at(F::TimeOutValue), h.TimeOutValue);
    if (layout.pointerSize == 8) {
        common::PutLe64(b + layout.at(F::DataBufferOffset), h.DataBufferOffset);
    } else {
        // Keeps the low 32 bits, enough for any offset inside the 65616-byte buffer.
        common::PutLe32(b + layout.at(F::DataBufferOffset), static_cast<std::uint32_t>(h.DataBufferOffset));
    }
    common::PutLe32(b + layout.at(F::SenseInfoOffset), h.SenseInfoOffset);
    std::copy(h.Cdb.begin(), h.Cdb.end(), b + layout.at(F::Cdb));
}

PassThroughHeader ReadPassThroughHeader(const PassThroughLayout& layout, const std::uint8_t* b) {
    PassThroughHeader h;
    h.Length = common::GetLe16(b + layout.at(F::Length));
    h.ScsiStatus = b[layout.at(F::ScsiStatus)];
    h.PathId = b[layout.at(F::PathId)];
    h.TargetId = b[layout.at(F::TargetId)];
    h.Lun = b[layout.at(F::Lun)];
    h.CdbLength = b[layout.at(F::CdbLength)];
    h.SenseInfoLength = b[layout.at(F::SenseInfoLength)];
    h.DataIn = b[layout.at(F::DataIn)];
    h.DataTransferLength = common::GetLe32(b + layout.at(F::DataTransferLength));
    h.TimeOutValue = common::GetLe32(b + layout.at(F::TimeOutValue));
    h.DataBufferOffset = layout.pointerSize == 8 ? common::GetLe64(b + layout.at(F::DataBufferOffset))
                                                 : common::GetLe32(b + layout.at(F::DataBufferOffset));
    h.SenseInfoOffset = common::GetLe32(b + layout.at(F::SenseInfoOffset));
    std::copy_n(b + layout.at(F::Cdb), kCdbSize, h.Cdb.begin());
    return h;
}

}  // namespace storflash
