/*
 * Keeps the outcome of one read, bytes or error; read_ is set last, so a read that throws is tried
 * again on the next call.
 */
#include "hubflash/firmware_file.h"

#include "os/files.h"

namespace hubflash {

const os::Bytes* FirmwareFile::bytes(os::System& system, std::uint32_t& error) {
    if (!read_) {
        os::Bytes file;
        if (system.files().readFile(path_, file)) {
            bytes_ = std::move(file);
        } else {
            readError_ = system.lastError();
        }
        read_ = true;
    }
    error = readError_;
    return bytes_ ? &*bytes_ : nullptr;
}

}  // namespace hubflash
