// The storage I/O controls of discovery (CUtility): the device number, the device descriptor and the drive
// geometry, each read into a buffer the size of its structure.
#include "os/devices.h"
#include "storflash/utility.h"

namespace storflash {

bool CUtility::storageIoControl(os::DeviceHandle device, std::uint32_t code, const os::Bytes& request,
                                os::Bytes& reply) {
    const std::size_t capacity = reply.size();
    const os::IoControlResult result = system_.devices().ioControl(device, code, request, reply);
    if (reply.size() == capacity) return result.status == os::IoControlResult::Status::Completed;
    // Only a broken device adapter resizes a reply: its fields are not known, and the buffer gets its size
    // back so that nothing reads past it.
    log_.Msg(L"\r\n%S:%d: storage control %x answered %d bytes for %d", "CUtility::storageIoControl", __LINE__, code,
             reply.size(), capacity);
    reply.assign(capacity, 0);
    return false;
}

}  // namespace storflash
