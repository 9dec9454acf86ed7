// A simulated PC for tests of single operations: the code under test runs as a process of the machine
// (HubFlash.exe in C:\Program, which is also its current folder; the temporary folder is C:\Temp), on the
// machine's virtual clock and with its rules for files, registry, processes, threads, devices and the code
// page. The test sets the machine up before a run and inspects it afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "os/system.h"
#include "sim/machine/device.h"
#include "sim/machine/machine.h"
#include "sim/adapter/sim_process.h"
#include "tests/support/temp_folder.h"

namespace tests {

// Narrow text as the bytes of a file, and back.
os::Bytes ToBytes(std::string_view text);
std::string ToText(const os::Bytes& bytes);

// The host folder comes before the machine that keeps its files there.
struct SimulatedPcFolder {
    TempFolder folder;
};

class SimulatedPc : private SimulatedPcFolder {
public:
    // The program a run is a process of (its file name, resources and dialog script). The machine knows
    // the project's programs and the outside tools they start, as a PC with them installed does.
    static constexpr const wchar_t* kProgram = L"HubFlash";

    SimulatedPc();

    // The program the next runs are processes of; a name the machine does not know runs as a bare program
    // without resources.
    std::wstring program = kProgram;

    sim::Machine machine{folder.path()};

    // Runs `body` on the main thread of a new process and returns when every thread of it has ended. A run
    // that hangs (every thread waits for something that never comes) throws std::runtime_error.
    sim::Machine::RunResult run(const std::function<void(os::System&)>& body);
    // The same for a body that gives a value: that value (a default one when the process ended before it).
    template <class Body>
    auto call(Body body) -> std::invoke_result_t<Body, os::System&> {
        using Result = std::invoke_result_t<Body, os::System&>;
        Result result{};
        run([&](os::System& system) { result = body(system); });
        return result;
    }

    // The process a body runs in, for the faults that a test sets on it.
    static sim::SimProcess& Process(os::System& system) { return dynamic_cast<sim::SimProcess&>(system); }
    // A control of the process's dialog as it shows now; one the program never touched has the defaults of
    // a control state.
    static sim::ControlState Control(os::System& system, int id);
    // The period of the dialog's timer of this id while it runs.
    static std::optional<std::uint32_t> Timer(os::System& system, int id) {
        return Process(system).simUi().timerPeriod(id);
    }

    // --- set-up and inspection; a relative path is taken from C:\Program ---
    static std::wstring FullPath(const std::wstring& path);
    void addDirectory(const std::wstring& path);
    // Creates the folders on the way; the file's attributes stay as they were.
    void putFile(const std::wstring& path, const os::Bytes& data);
    void putFile(const std::wstring& path, std::string_view text) { putFile(path, ToBytes(text)); }
    std::optional<os::Bytes> contents(const std::wstring& path) const;
    bool exists(const std::wstring& path) const;
    bool isDirectory(const std::wstring& path) const;
    void setReadOnly(const std::wstring& path, bool readOnly);
    // Gives the file a version resource; an empty file is made when there is none.
    void setVersion(const std::wstring& path, std::array<std::uint16_t, 4> version);
    // A registry value as stored, if there is one.
    std::optional<sim::RegistryValue> registryValue(const std::wstring& key, const std::wstring& name) const;

    // Lines that the processes of the runs sent to the debugger channel so far, in order; the simulator's
    // own notes are not among them.
    std::vector<std::wstring> debugLines() const;
    std::wstring debugText() const;

    // The programs that the runs' processes started, in order, each as its command line: the program
    // file's full path in quotes, a blank and the arguments.
    std::vector<std::wstring> started() const;

    // Virtual time since the machine started, in milliseconds.
    std::uint64_t elapsedMs() const;

private:
    std::vector<std::uint32_t> runs_;  // the processes of the runs
};

// A device whose answers are a function of the request (a test's stand-in for one driver).
class FunctionDevice : public sim::Device {
public:
    using Handler = std::function<os::IoControlResult(std::uint32_t code, const os::Bytes& request, os::Bytes& reply)>;
    explicit FunctionDevice(Handler handler) : handler_(std::move(handler)) {}
    os::IoControlResult ioControl(sim::Scheduler&, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override {
        return handler_(code, request, reply);
    }

private:
    Handler handler_;
};

}  // namespace tests
