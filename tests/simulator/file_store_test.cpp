// Reading a file of the simulated PC's file system: the bytes as written, whatever case the path is
// written in, and the error Windows gives for each kind of path that holds no file.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "os/errors.h"
#include "sim/adapter/file_store.h"
#include "tests/support/sandbox.h"

namespace {

struct ReadCase {
    const char* name;
    std::wstring path;
    bool read;
    std::string bytes;     // when read
    std::uint32_t error;   // when not
};

// Without this GoogleTest would print a failed case as the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class FileStoreReadTest : public ::testing::TestWithParam<ReadCase> {};

// Every byte value, and more than one buffer of a stream.
std::string Binary() {
    std::string bytes;
    // 7 is odd, so i * 7 cut to one byte goes through all 256 values before it repeats, among them
    // the zero, line end and 0x1A bytes that C strings or text-mode streams treat specially. The
    // size is 196625, 17 bytes past three blocks of 65536, so the last block is a partial one.
    for (int i = 0; i < 3 * 65536 + 17; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xFF));
    return bytes;
}

TEST_P(FileStoreReadTest, GivesTheBytesOrTheErrorOfWindows) {
    tests::Sandbox sandbox;
    sim::FileStore store(sandbox.path("store"));
    store.makeDirectories(L"C:\\Work\\Inner");
    std::uint32_t error = 0;
    // ASSERT_TRUE can stand only in a function that returns void, as this lambda does.
    auto write = [&](const std::wstring& path, const std::string& text) {
        ASSERT_TRUE(store.write(path, os::Bytes(text.begin(), text.end()), false, error)) << error;
    };
    write(L"C:\\Work\\Image.BIN", Binary());
    write(L"C:\\Work\\empty.txt", "");
    write(L"C:\\Work\\Inner\\note.txt", "inner");

    const ReadCase& c = GetParam();
    // Starts with a byte in it, so a read that appends, or leaves the buffer alone for an empty
    // file, is caught: empty_file expects no bytes at all.
    os::Bytes data{0x55};
    error = 0;
    ASSERT_EQ(store.read(c.path, data, error), c.read);
    if (c.read) {
        EXPECT_EQ(std::string(data.begin(), data.end()), c.bytes);
    } else {
        EXPECT_EQ(error, c.error);
    }
}

// Only a missing last name is "file not found". A missing folder or drive, a file used as a folder
// and a device name all break the path before it, and a folder read as a file is "access denied".
INSTANTIATE_TEST_SUITE_P(
    Paths, FileStoreReadTest,
    ::testing::Values(ReadCase{"as_stored", L"C:\\Work\\Image.BIN", true, Binary(), 0},
                      ReadCase{"other_case", L"C:\\WORK\\image.bin", true, Binary(), 0},
                      ReadCase{"folders_in_other_case", L"C:\\work\\INNER\\Note.txt", true, "inner", 0},
                      ReadCase{"empty_file", L"C:\\Work\\empty.txt", true, "", 0},
                      ReadCase{"missing_file", L"C:\\Work\\missing.txt", false, "", os::kErrorFileNotFound},
                      ReadCase{"missing_folder", L"C:\\Gone\\note.txt", false, "", os::kErrorPathNotFound},
                      ReadCase{"file_as_folder", L"C:\\Work\\empty.txt\\x", false, "", os::kErrorPathNotFound},
                      ReadCase{"a_folder", L"C:\\Work\\Inner", false, "", os::kErrorAccessDenied},
                      ReadCase{"missing_drive", L"D:\\Work\\Image.BIN", false, "", os::kErrorPathNotFound},
                      ReadCase{"device_name", L"\\\\.\\PhysicalDrive0", false, "", os::kErrorPathNotFound}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A locked folder refuses, as "access denied", every change in it and below it, and is read as before; a
// folder beside it is not touched by the lock.
TEST(FileStoreLockTest, ALockedFolderRefusesEveryChangeBelowIt) {
    tests::Sandbox sandbox;
    sim::FileStore store(sandbox.path("store"));
    store.makeDirectories(L"C:\\Locked\\Inner");
    // Begins with the same letters as Locked, so a lock that compared paths as plain text prefixes
    // would cover it too.
    store.makeDirectories(L"C:\\LockedNot");
    std::uint32_t error = 0;
    // Written before the lock is set, which would refuse it.
    ASSERT_TRUE(store.write(L"C:\\Locked\\Inner\\old.txt", {'o'}, false, error));
    // Set in lower case here and lifted below as C:\Locked; both must mean the same folder.
    store.setLocked(L"C:\\locked", true);

    struct Change {
        const char* name;
        std::function<bool(std::uint32_t&)> make;
    };
    const Change refused[] = {
        {"new file", [&](std::uint32_t& e) { return store.write(L"C:\\Locked\\new.txt", {'n'}, false, e); }},
        {"file below", [&](std::uint32_t& e) { return store.write(L"C:\\Locked\\Inner\\old.txt", {'n'}, false, e); }},
        {"removal", [&](std::uint32_t& e) { return store.remove(L"C:\\Locked\\Inner\\old.txt", e); }},
        {"folder", [&](std::uint32_t& e) { return store.makeDirectory(L"C:\\Locked\\New", e); }},
    };
    for (const Change& change : refused) {
        // Cleared so that the code of the previous change cannot pass for this one's.
        error = 0;
        EXPECT_FALSE(change.make(error)) << change.name;
        EXPECT_EQ(error, os::kErrorAccessDenied) << change.name;
    }
    os::Bytes data;
    EXPECT_TRUE(store.read(L"C:\\Locked\\Inner\\old.txt", data, error));
    // Also shows that the refused overwrite and removal left the old byte in place.
    EXPECT_EQ(data, os::Bytes{'o'});
    EXPECT_TRUE(store.write(L"C:\\LockedNot\\new.txt", {'n'}, false, error));
    store.setLocked(L"C:\\Locked", false);
    // The write refused first above now goes through, so lifting the lock is enough.
    EXPECT_TRUE(store.write(L"C:\\Locked\\new.txt", {'n'}, false, error));
}

}  // namespace
