// Facts of Windows that every os::System honours, as tables of cases: the Windows adapter's tests run them
// under Wine against the real system, and the Linux tests run them in a process of the simulated PC. Each
// fact works only through the seam, in a folder and below a registry key of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/wide_text.h"
#include "os/errors.h"
#include "os/files.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/threads.h"

namespace facts {

// Where a fact is checked.
struct Place {
    os::System& system;
    std::wstring folder;          // an empty folder of the fact's own, as a full path
    std::wstring key;             // a key below HKEY_LOCAL_MACHINE that is not there yet
    std::uint32_t codePage = 0;   // the system's code page (1252, or 65001 for UTF-8, ...)

    // Joins by plain text, so the name may itself hold a pattern or a subfolder: at / L"sub\\f" is
    // the folder followed by \sub\f.
    std::wstring operator/(const std::wstring& name) const { return folder + L"\\" + name; }
    os::FileSystem& files() { return system.files(); }
    os::Registry& registry() { return system.registry(); }
    os::Threads& threads() { return system.threads(); }
};

// The check returns void because the ASSERT macros leave a function with a bare return. A failed
// ASSERT therefore ends that fact, while a failed EXPECT lets it go on.
struct Fact {
    const char* name;
    void (*check)(Place& at);
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Fact.
// Without it a failing case would be printed as the raw bytes of the struct.
inline void PrintTo(const Fact& fact, std::ostream* out) { *out << fact.name; }
// A case of a table: the fact's function under its own name.
#define WINDOWS_FACT(check) ::facts::Fact{#check, check}

// Cuts each character down to a char, which is good enough for the ASCII names in failure messages
// but no code page conversion.
inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// --- files ---

inline std::vector<std::wstring> Names(Place& at, const std::wstring& pattern) {
    std::vector<std::wstring> result;
    for (const auto& entry : at.files().list(pattern)) result.push_back(entry.name);
    // Sorted so that the facts can compare whole lists without depending on the order in which a
    // file system returns its entries.
    std::sort(result.begin(), result.end());
    return result;
}

// The sizes take in the empty file, a single byte and one of 1048583 bytes, seven past a full
// mebibyte, so that a transfer done in blocks has to get its last partial block right.
inline void WrittenBytesReadBackWhateverTheirSize(Place& at) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{819}, std::size_t{(1u << 20) + 7}}) {
        os::Bytes data(size);
        // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 38, 69
        // and so on, with 255 at index 8 and 30 at index 9. Lost or shifted bytes show up in the
        // comparison.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
        ASSERT_TRUE(at.files().writeFile(at / L"data.bin", data)) << size;
        // Starts with contents, so that reading the empty file has to clear the buffer and not
        // merely add nothing to it.
        os::Bytes back{1, 2, 3};
        ASSERT_TRUE(at.files().readFile(at / L"data.bin", back)) << size;
        EXPECT_EQ(back, data) << size;
    }
}

// Had the second write kept the old length, 98 of the 100 x bytes would still follow "ab".
inline void WritingReplacesALongerFile(Place& at) {
    ASSERT_TRUE(at.files().writeFile(at / L"f.txt", os::Bytes(100, 'x')));
    ASSERT_TRUE(at.files().writeFile(at / L"f.txt", os::Bytes{'a', 'b'}));
    os::Bytes back;
    ASSERT_TRUE(at.files().readFile(at / L"f.txt", back));
    EXPECT_EQ(back, (os::Bytes{'a', 'b'}));
}

inline void HiddenFileIsListedAsHidden(Place& at) {
    ASSERT_TRUE(at.files().writeFile(at / L"plain.exe", os::Bytes{1}));
    ASSERT_TRUE(at.files().writeFile(at / L"secret.exe", os::Bytes{1}, true));
    for (const auto& entry : at.files().list(at / L"*.exe")) {
        EXPECT_EQ(entry.hidden, entry.name == L"secret.exe") << Narrow(entry.name);
    }
    // The loop above would pass on an empty listing; the count shows that both files were listed,
    // the hidden one included.
    EXPECT_EQ(at.files().list(at / L"*.exe").size(), 2u);
}

inline void ReadingAMissingFileFailsWithFileNotFound(Place& at) {
    os::Bytes out;
    EXPECT_FALSE(at.files().readFile(at / L"missing.bin", out));
    // The last error is read straight after the failed call, since a further system call could
    // replace it.
    EXPECT_EQ(at.system.lastError(), os::kErrorFileNotFound);
}

inline void ListingMatchesThePatternAndSkipsTheDotEntries(Place& at) {
    ASSERT_TRUE(at.files().writeFile(at / L"a.bin", os::Bytes(5)));
    ASSERT_TRUE(at.files().writeFile(at / L"b.BIN", os::Bytes(3)));
    ASSERT_TRUE(at.files().writeFile(at / L"c.txt", os::Bytes(1)));
    ASSERT_TRUE(at.files().createDirectory(at / L"sub"));

    // The pattern ignores case, so *.bin also finds b.BIN, and the names come back as they were
    // written.
    EXPECT_EQ(Names(at, at / L"*.bin"), (std::vector<std::wstring>{L"a.bin", L"b.BIN"}));
    // The exact list is what rules out the "." and ".." entries, which would appear here as two
    // more names.
    EXPECT_EQ(Names(at, at / L"*"), (std::vector<std::wstring>{L"a.bin", L"b.BIN", L"c.txt", L"sub"}));
    for (const auto& entry : at.files().list(at / L"*")) {
        EXPECT_EQ(entry.directory, entry.name == L"sub");
        if (entry.name == L"a.bin") {
            EXPECT_EQ(entry.size, 5u);
        }
    }
}

// Tells two failures apart: a folder that exists but has no match gives "file not found", a
// missing folder on the way gives "path not found". An empty folder searched with * belongs to the
// first kind, because the dot entries do not count as matches.
inline void ListingThatMatchesNothingIsEmptyWithAnError(Place& at) {
    ASSERT_TRUE(at.files().createDirectory(at / L"empty"));
    struct Case {
        std::wstring pattern;
        std::uint32_t error;
    };
    for (const Case& c : {Case{at / L"*.bin", os::kErrorFileNotFound}, Case{at / L"empty\\*", os::kErrorFileNotFound},
                          Case{at / L"missing\\*.bin", os::kErrorPathNotFound}}) {
        // Cleared for each case, because the first two expect the same code and the second could
        // otherwise pass on what the first left behind.
        at.system.setLastError(0);
        EXPECT_TRUE(at.files().list(c.pattern).empty());
        EXPECT_EQ(at.system.lastError(), c.error) << Narrow(c.pattern);
    }
}

// A read-only file passes the tests for existence and for reading and fails the one for reading
// and writing. The failure arrives as -1 with a C runtime errno, not as a Windows error code.
inline void AccessTestReportsTheRuntimeErrno(Place& at) {
    ASSERT_TRUE(at.files().writeFile(at / L"rw.txt", os::Bytes{1}));
    ASSERT_TRUE(at.files().writeFile(at / L"ro.txt", os::Bytes{1}));
    ASSERT_TRUE(at.files().setReadOnly(at / L"ro.txt", true));
    struct Case {
        const wchar_t* name;
        int mode;
        int result;
        int err;
    };
    for (const Case& c : {Case{L"rw.txt", os::kAccessReadWrite, 0, 0}, Case{L"ro.txt", os::kAccessRead, 0, 0},
                          Case{L"ro.txt", os::kAccessExists, 0, 0},
                          Case{L"ro.txt", os::kAccessReadWrite, -1, os::kErrnoAccess},
                          Case{L"missing.txt", os::kAccessExists, -1, os::kErrnoNoEntry}}) {
        // A value that no case expects, so success too has to write its 0 to err.
        int err = -99;
        EXPECT_EQ(at.files().access(at / c.name, c.mode, &err), c.result) << Narrow(c.name) << " " << c.mode;
        EXPECT_EQ(err, c.err) << Narrow(c.name) << " " << c.mode;
    }
}

// Follows one file through its read-only mark: the listing shows it, deletion is denied while it
// is set, and deletion works once it is cleared.
inline void ReadOnlyFileCannotBeDeletedUntilMadeWritable(Place& at) {
    ASSERT_TRUE(at.files().writeFile(at / L"ro.txt", os::Bytes{1}));
    ASSERT_TRUE(at.files().setReadOnly(at / L"ro.txt", true));
    EXPECT_TRUE(at.files().list(at / L"ro.txt").at(0).readOnly);
    EXPECT_FALSE(at.files().deleteFile(at / L"ro.txt"));
    EXPECT_EQ(at.system.lastError(), os::kErrorAccessDenied);
    ASSERT_TRUE(at.files().setReadOnly(at / L"ro.txt", false));
    EXPECT_TRUE(at.files().deleteFile(at / L"ro.txt"));
    // The file is gone by now, so changing its attribute has to fail as for a name that never
    // existed.
    EXPECT_FALSE(at.files().setReadOnly(at / L"ro.txt", true));
    EXPECT_EQ(at.system.lastError(), os::kErrorFileNotFound);
}

// With the third argument true an existing target makes the copy fail; with false the same target
// is replaced, and its old byte 9 is gone.
inline void CopyHonoursFailIfExists(Place& at) {
    ASSERT_TRUE(at.files().writeFile(at / L"from", os::Bytes{1, 2}));
    ASSERT_TRUE(at.files().writeFile(at / L"to", os::Bytes{9}));
    EXPECT_FALSE(at.files().copyFile(at / L"from", at / L"to", true));
    EXPECT_EQ(at.system.lastError(), os::kErrorFileExists);
    ASSERT_TRUE(at.files().copyFile(at / L"from", at / L"to", false));
    os::Bytes back;
    ASSERT_TRUE(at.files().readFile(at / L"to", back));
    EXPECT_EQ(back, (os::Bytes{1, 2}));
}

// A second creation is an error and not a silent success, and a folder with a file in it stays
// until that file is deleted.
inline void FoldersAreCreatedOnceAndRemovedWhenEmpty(Place& at) {
    ASSERT_TRUE(at.files().createDirectory(at / L"sub"));
    EXPECT_FALSE(at.files().createDirectory(at / L"sub"));
    EXPECT_EQ(at.system.lastError(), os::kErrorAlreadyExists);
    ASSERT_TRUE(at.files().writeFile(at / L"sub\\f", os::Bytes{1}));
    EXPECT_FALSE(at.files().removeDirectory(at / L"sub"));
    ASSERT_TRUE(at.files().deleteFile(at / L"sub\\f"));
    EXPECT_TRUE(at.files().removeDirectory(at / L"sub"));
}

// The two folders differ in form: the temporary path ends with a backslash and the system folder
// does not. Code that appends a file name has to add the separator for the second but not for the
// first.
inline void SystemFoldersHaveTheirWindowsForm(Place& at) {
    const std::wstring module = at.files().modulePath();
    EXPECT_GT(module.size(), 4u);
    EXPECT_EQ(module.substr(module.size() - 4), L".exe");
    EXPECT_EQ(module[1], L':');
    const std::wstring temp = at.files().tempPath();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), L'\\');
    const std::wstring system32 = at.files().systemDirectory();
    ASSERT_FALSE(system32.empty());
    EXPECT_NE(system32.back(), L'\\');
}

inline void CurrentDirectoryFollowsSetCurrentDirectory(Place& at) {
    const std::wstring before = at.files().currentDirectory();
    ASSERT_TRUE(at.files().setCurrentDirectory(at.folder));
    // Compared in upper case, because Windows paths ignore case and the folder may come back in
    // another spelling.
    EXPECT_EQ(common::UpperCase(at.files().currentDirectory()), common::UpperCase(at.folder));
    // Relative names now resolve in the new folder.
    ASSERT_TRUE(at.files().writeFile(L"relative.txt", os::Bytes{4}));
    // The file was written by its bare name and is looked up here by its full path, which shows
    // where the relative name led.
    EXPECT_EQ(at.files().list(at / L"relative.txt").size(), 1u);
    EXPECT_FALSE(at.files().setCurrentDirectory(at / L"missing"));
    // The current folder belongs to the whole process, so the earlier one is put back for whatever
    // runs next.
    ASSERT_TRUE(at.files().setCurrentDirectory(before));
}

// A new fact needs its function and an entry in one of these tables. The macro takes the
// function's identifier as the case name, and FactName passes it on as the test name, where
// GoogleTest accepts just letters, digits and underscores.
inline const Fact kFileFacts[] = {
    WINDOWS_FACT(WrittenBytesReadBackWhateverTheirSize),
    WINDOWS_FACT(WritingReplacesALongerFile),
    WINDOWS_FACT(HiddenFileIsListedAsHidden),
    WINDOWS_FACT(ReadingAMissingFileFailsWithFileNotFound),
    WINDOWS_FACT(ListingMatchesThePatternAndSkipsTheDotEntries),
    WINDOWS_FACT(ListingThatMatchesNothingIsEmptyWithAnError),
    WINDOWS_FACT(AccessTestReportsTheRuntimeErrno),
    WINDOWS_FACT(ReadOnlyFileCannotBeDeletedUntilMadeWritable),
    WINDOWS_FACT(CopyHonoursFailIfExists),
    WINDOWS_FACT(FoldersAreCreatedOnceAndRemovedWhenEmpty),
    WINDOWS_FACT(SystemFoldersHaveTheirWindowsForm),
    WINDOWS_FACT(CurrentDirectoryFollowsSetCurrentDirectory),
};

// --- the registry ---

inline void MissingKeyIsFileNotFound(Place& at) {
    // Registry calls return their status directly, where the file calls return false and leave it
    // in lastError. The cast gives both sides of the comparison the same signed type.
    EXPECT_EQ(at.registry().openKey(at.key), static_cast<long>(os::kErrorFileNotFound));
    std::uint32_t type = 0;
    os::Bytes data;
    EXPECT_EQ(at.registry().queryValue(at.key, L"v", type, data, 16), static_cast<long>(os::kErrorFileNotFound));
}

inline void CreateKeyMakesTheParentsToo(Place& at) {
    // The fact's key is not there yet either, so this one call has to make three levels: the key
    // itself, a and b.
    ASSERT_EQ(at.registry().createKey(at.key + L"\\a\\b"), 0);
    EXPECT_EQ(at.registry().openKey(at.key + L"\\a"), 0);
    EXPECT_EQ(at.registry().openKey(at.key + L"\\a\\b"), 0);
    EXPECT_EQ(at.registry().flushKey(at.key + L"\\a\\b"), 0);
}

// Works because the place's key does not exist at the start: setting a value reports the missing
// key and does not create it.
inline void SettingAValueNeedsTheKey(Place& at) {
    EXPECT_EQ(at.registry().setValue(at.key, L"v", os::kRegDword, os::Bytes(4)), static_cast<long>(os::kErrorFileNotFound));
}

inline void ValuesReadBackWithTheirType(Place& at) {
    ASSERT_EQ(at.registry().createKey(at.key), 0);
    struct Case {
        const wchar_t* name;
        std::uint32_t type;
        os::Bytes data;
    };
    // The data is given as stored bytes. The DWORD is little-endian 0x80000001, with its top bit
    // set; the texts are UTF-16, so "VL" with its terminator takes 6 bytes, and the list of "a"
    // and "b" takes 10 with the extra terminator that closes it.
    const Case cases[] = {
        {L"dword", os::kRegDword, os::Bytes{1, 0, 0, 0x80}},
        {L"text", os::kRegSz, os::Bytes{'V', 0, 'L', 0, 0, 0}},
        {L"multi", os::kRegMultiSz, os::Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {L"binary", os::kRegBinary, os::Bytes{0, 0xFF, 7}},
        {L"empty", os::kRegBinary, os::Bytes{}},
    };
    // All values are written before the first is read, so one that overwrote another would be
    // noticed.
    for (const Case& c : cases) ASSERT_EQ(at.registry().setValue(at.key, c.name, c.type, c.data), 0) << Narrow(c.name);
    for (const Case& c : cases) {
        std::uint32_t type = 0;
        // Filled beforehand so that the empty value has to clear it; the capacity of 64 is ample
        // for the longest value here.
        os::Bytes data{9, 9};
        ASSERT_EQ(at.registry().queryValue(at.key, c.name, type, data, 64), 0) << Narrow(c.name);
        EXPECT_EQ(type, c.type) << Narrow(c.name);
        EXPECT_EQ(data, c.data) << Narrow(c.name);
    }
}

inline void DataThatDoesNotFitIsMoreDataAndNothingArrives(Place& at) {
    ASSERT_EQ(at.registry().createKey(at.key), 0);
    ASSERT_EQ(at.registry().setValue(at.key, L"v", os::kRegBinary, os::Bytes{1, 2, 3, 4}), 0);
    struct Case {
        std::uint32_t capacity;
        long status;
        os::Bytes data;
    };
    // Four bytes are stored. Capacities 0 and 3 are too small and must leave the buffer empty,
    // without a truncated part and without the 9 it held before; capacity 4 fits exactly and
    // succeeds.
    for (const Case& c : {Case{0, static_cast<long>(os::kErrorMoreData), {}},
                          Case{3, static_cast<long>(os::kErrorMoreData), {}}, Case{4, 0, {1, 2, 3, 4}}}) {
        std::uint32_t type = 0;
        os::Bytes data{9};
        EXPECT_EQ(at.registry().queryValue(at.key, L"v", type, data, c.capacity), c.status) << c.capacity;
        EXPECT_EQ(data, c.data) << c.capacity;
    }
}

inline const Fact kRegistryFacts[] = {
    WINDOWS_FACT(MissingKeyIsFileNotFound),
    WINDOWS_FACT(CreateKeyMakesTheParentsToo),
    WINDOWS_FACT(SettingAValueNeedsTheKey),
    WINDOWS_FACT(ValuesReadBackWithTheirType),
    WINDOWS_FACT(DataThatDoesNotFitIsMoreDataAndNothingArrives),
};

// --- threads, locks, events and clocks ---

// A wait far longer than any test may take: it can only end early.
constexpr std::uint32_t kLongWaitMs = 60000;
// How long a setter thread lets the waiter wait before it sets the event.
constexpr std::uint32_t kSetterDelayMs = 50;

inline void ThreadEndsWithTheBodysResult(Place& at) {
    auto thread = at.threads().startThread([] { return 42u; }, false, "result");
    ASSERT_NE(thread, nullptr);
    // The wait comes first, as the exit code is the body's result only after the thread has ended.
    // Five seconds is just an upper limit; the wait returns as soon as the thread is done.
    ASSERT_TRUE(thread->wait(5000));
    EXPECT_TRUE(thread->finished());
    EXPECT_EQ(thread->exitCode(), 42u);
}

inline void LockIsReentrantForItsOwnerAndExcludesOthers(Place& at) {
    auto lock = at.threads().createLock(0x80000400);
    ASSERT_NE(lock, nullptr);
    // The owner enters twice without blocking itself, and each enter needs its own leave before
    // another thread gets in.
    lock->enter();
    lock->enter();
    auto other = at.threads().startThread(
        [&] {
            // The contender blocks here until the second leave; the guard gives the lock back when
            // the body returns 7.
            os::LockGuard hold(*lock);
            return 7u;
        },
        false, "contender");
    ASSERT_NE(other, nullptr);
    // A wait that times out is the evidence that the contender is still blocked, so these short
    // waits run their full 50 ms when the lock works.
    EXPECT_FALSE(other->wait(50));
    lock->leave();
    EXPECT_FALSE(other->wait(50));  // still held once
    lock->leave();
    // The thread uses the lock by reference, so it has to be over before this function returns and
    // the lock goes away.
    EXPECT_TRUE(other->wait(5000));
    EXPECT_EQ(other->exitCode(), 7u);
}

// A thread that sets the event after kSetterDelayMs.
inline std::shared_ptr<os::Thread> StartSetter(Place& at, os::Event& event) {
    // The body holds references to the place and the event. A caller therefore waits for the
    // returned thread before it lets the event go.
    return at.threads().startThread(
        [&at, &event] {
            at.threads().sleep(kSetterDelayMs);
            event.set();
            return 0u;
        },
        false, "setter");
}

inline void SetEventEndsALongWaitEarly(Place& at) {
    auto stop = at.threads().createEvent(true, false);
    ASSERT_NE(stop, nullptr);
    auto setter = StartSetter(at, *stop);
    ASSERT_NE(setter, nullptr);
    const std::uint32_t start = at.threads().tickCount();
    EXPECT_TRUE(stop->wait(kLongWaitMs));
    // The event comes after about 50 ms and the limit is 15000 ms, which leaves a slow machine
    // plenty of room and still shows that the 60000 ms did not run out. The unsigned difference
    // stays right when the tick count wraps: from 0xFFFFFFF0 to 0x20 is 48.
    EXPECT_LT(at.threads().tickCount() - start, kLongWaitMs / 4);
    EXPECT_TRUE(setter->wait(os::kInfinite));
}

// A wait without a time-out ends when another thread sets the event, and not before.
inline void AWaitWithoutTimeOutLastsUntilTheEventIsSet(Place& at) {
    // The first argument is false, so this is an auto-reset event, where the fact before uses a
    // manual-reset one.
    auto go = at.threads().createEvent(false, false);
    ASSERT_NE(go, nullptr);
    auto setter = StartSetter(at, *go);
    ASSERT_NE(setter, nullptr);
    const std::uint32_t start = at.threads().tickCount();
    EXPECT_TRUE(go->wait(os::kInfinite));
    // The limit is 30 ms, not 50: besides the coarse steps, the setter may have begun its sleep
    // before start was read.
    EXPECT_GE(at.threads().tickCount() - start, kSetterDelayMs - 20);  // GetTickCount moves in steps of 10 to 16 ms
    EXPECT_TRUE(setter->wait(os::kInfinite));
}

inline void UnsetEventTimesOut(Place& at) {
    auto stop = at.threads().createEvent(true, false);
    ASSERT_NE(stop, nullptr);
    const std::uint32_t start = at.threads().tickCount();
    // Nothing sets this event, so false here means that the time ran out. The 80 ms limit below
    // allows for one coarse step of the clock.
    EXPECT_FALSE(stop->wait(100));
    EXPECT_GE(at.threads().tickCount() - start, 80u);  // GetTickCount moves in steps of 10 to 16 ms
}

// A manual-reset event stays set for every wait until it is reset; an auto-reset one lets one wait through.
inline void EventStaysSetAsItsKindSays(Place& at) {
    for (const bool manualReset : {true, false}) {
        for (const bool initiallySet : {true, false}) {
            SCOPED_TRACE(testing::Message() << "manual reset " << manualReset << ", initially set " << initiallySet);
            auto event = at.threads().createEvent(manualReset, initiallySet);
            ASSERT_NE(event, nullptr);
            // Asking isSet counts as a wait of zero length and so uses up an auto-reset event. One
            // that starts set answers true here and false on the next line, while a manual-reset
            // one answers true both times.
            EXPECT_EQ(event->isSet(), initiallySet);
            EXPECT_EQ(event->isSet(), initiallySet && manualReset);
            event->set();
            EXPECT_TRUE(event->wait(0));
            // The wait before has already consumed the signal of an auto-reset event, so just the
            // manual-reset kind passes a second time.
            EXPECT_EQ(event->wait(0), manualReset);
            // Set again so that reset has a signal to take back for both kinds; the auto-reset
            // event was unset at this point.
            event->set();
            event->reset();
            EXPECT_FALSE(event->isSet());
        }
    }
}

inline void ClocksAdvanceAcrossASleep(Place& at) {
    EXPECT_GT(at.threads().performanceFrequency(), 0u);
    const std::uint64_t counter = at.threads().performanceCounter();
    const std::uint32_t ticks = at.threads().tickCount();
    at.threads().sleep(60);
    // Counts divided by counts per second give seconds: 600000 counts at a frequency of 10000000
    // are 0.06 s. The limit of 0.05 s lies a little below the 60 ms slept.
    const double elapsed =
        double(at.threads().performanceCounter() - counter) / double(at.threads().performanceFrequency());
    EXPECT_GE(elapsed, 0.05);
    EXPECT_GE(at.threads().tickCount() - ticks, 40u);  // GetTickCount moves in steps of 10 to 16 ms
}

inline const Fact kThreadFacts[] = {
    WINDOWS_FACT(ThreadEndsWithTheBodysResult),
    WINDOWS_FACT(LockIsReentrantForItsOwnerAndExcludesOthers),
    WINDOWS_FACT(SetEventEndsALongWaitEarly),
    WINDOWS_FACT(AWaitWithoutTimeOutLastsUntilTheEventIsSet),
    WINDOWS_FACT(UnsetEventTimesOut),
    WINDOWS_FACT(EventStaysSetAsItsKindSays),
    WINDOWS_FACT(ClocksAdvanceAcrossASleep),
};

// --- the system code page ---

constexpr std::uint32_t kCodePageUtf8 = 65001;
constexpr std::uint32_t kCodePageWestern = 1252;

inline void TextsCrossTheSystemCodePage(Place& at) {
    // Filled beforehand, so that converting the empty text has to replace the old contents.
    std::string narrow = "left over";
    ASSERT_TRUE(at.system.toSystemCodePage(L"", narrow));
    EXPECT_EQ(narrow, "");
    ASSERT_TRUE(at.system.toSystemCodePage(L"HubFlash 1.4\r\n", narrow));
    EXPECT_EQ(narrow, "HubFlash 1.4\r\n");
    std::wstring wide;
    // The length 3 is given explicitly, because a string built from the bare literal would stop at
    // the zero. The conversion has to go by the length too and carry the zero across.
    ASSERT_TRUE(at.system.fromSystemCodePage(std::string("a\0b", 3), wide));
    EXPECT_EQ(wide, std::wstring(L"a\0b", 3));
    // UTF-8 can encode this character, so no default character would appear there and the case is
    // left out.
    if (at.codePage != kCodePageUtf8) {
        // A character that the code page lacks becomes its default character.
        ASSERT_TRUE(at.system.toSystemCodePage(L"x\u4E2Dy", narrow));
        EXPECT_EQ(narrow, "x?y");
    }
}

// Windows-1252 is Latin-1 but for 0x80 to 0x9F, where it keeps the euro sign, typographic quotes and a few
// letters.
inline void TheWesternCodePageHasTheEuroSign(Place& at) {
    if (at.codePage != kCodePageWestern) GTEST_SKIP() << "the system code page is " << at.codePage;
    std::string narrow;
    ASSERT_TRUE(at.system.toSystemCodePage(L"\u20AC \u201Cq\u201D \u00E9", narrow));
    // The euro sign and the quotes become the single bytes 0x80, 0x93 and 0x94, while the accented
    // e keeps its Latin-1 value 0xE9. A hex escape runs on over hex digits, and the q and the
    // blanks end these.
    EXPECT_EQ(narrow, "\x80 \x93q\x94 \xE9");
    std::wstring wide;
    // The way back: the first three bytes lie in the range that differs from Latin-1, and 0xFF
    // lies outside it and maps to the character of the same number.
    ASSERT_TRUE(at.system.fromSystemCodePage("\x80\x8A\x9F\xFF", wide));
    EXPECT_EQ(wide, L"\u20AC\u0160\u0178\u00FF");
}

inline const Fact kCodePageFacts[] = {
    WINDOWS_FACT(TextsCrossTheSystemCodePage),
    WINDOWS_FACT(TheWesternCodePageHasTheEuroSign),
};

// The name of a case, for the test's name.
inline std::string FactName(const testing::TestParamInfo<Fact>& info) { return info.param.name; }

}  // namespace facts
