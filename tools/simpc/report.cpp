/*
 * Prints the text report that closes a simulated run, and holds small helpers that turn answers,
 * program names and debug text into printable or comparable form. PrintReport goes from the
 * program's own result through message boxes and processes to the devices, then leaves the bridges
 * and the verdict to the judgement. It takes all its figures from the machine and the run's result
 * and keeps no state of its own.
 */
#include "tools/simpc/report.h"

#include "os/processes.h"
#include "resources/hubflash_ids.h"
#include "resources/storflash_ids.h"
#include "sim/machine/device_model.h"
#include "sim/report/device_verdict.h"
#include "sim/machine/printable_text.h"
#include "sim/scenarios/scenario.h"
#include "tools/simpc/dialog_view.h"

namespace simpc {

const char* AnswerName(int answer) {
    switch (answer) {
        case os::kIdOk: return "OK";
        case os::kIdCancel: return "Cancel";
        case os::kIdAbort: return "Abort";
        case os::kIdRetry: return "Retry";
        case os::kIdIgnore: return "Ignore";
        case os::kIdYes: return "Yes";
        case os::kIdNo: return "No";
        default: return "?";
    }
}

// The whole name is compared, in upper case, so a path or an extension in it gives 0.
int StatusControlOf(const std::wstring& program) {
    const std::wstring name = sim::UpperCase(program);
    return name == L"HUBFLASH" ? IDC_STATUS : name == L"STORFLASH" ? IDC_STORFLASH_STATUS : 0;
}

// A run of breaks adds a single blank, since the second one finds a blank already there:
// "\r\nA\r\nB" becomes "A B". A break at the end leaves a trailing blank.
std::string OneLine(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += sim::Narrow(std::wstring(1, c));
        }
    }
    return out;
}

void PrintReport(std::FILE* out, sim::Machine& machine, const sim::Machine::RunResult& result,
                 const sim::RunJudgement& judgement) {
    std::fprintf(out, "---\n");
    // A hung run has no exit code to show, so this line takes its place.
    if (result.hung) {
        std::fprintf(out, "result: HUNG - the program waited for something that never came, or past a simulated day\n");
    } else {
        std::fprintf(out, "exit code: %d\n", result.exitCode);
    }
    std::fprintf(out, "virtual time: %s\n", Seconds(result.virtualTime).c_str());
    std::fprintf(out, "device requests: %llu\n", static_cast<unsigned long long>(machine.requestCount()));
    std::size_t defaulted = 0;
    for (const auto& box : machine.boxes()) defaulted += box.defaulted ? 1 : 0;
    std::fprintf(out, "message boxes: %zu (%zu answered by default)\n", machine.boxes().size(), defaulted);
    for (const auto& record : machine.processes()) {
        if (!record->process) continue;
        // If a record is marked both killed and crashed, only "(killed)" is printed.
        std::fprintf(out, "process %u %s: %s %d%s\n", record->id,
                     sim::PrintableText(sim::Narrow(record->imagePath)).c_str(),
                     record->running ? "still running," : "exit code", record->exitCode,
                     record->killed ? " (killed)" : record->crashed ? " (crashed)" : "");
    }
    // What the devices hold may be anything (a serial number with a NUL in it): shown whole.
    for (const auto& model : machine.models()) sim::PrintText(out, model->describe());
    judgement.printBridges(out, machine);
    // Must stay the last output, as the header promises that the report ends with this line.
    sim::PrintText(out, "verdict: " + sim::VerdictLine(judgement.verdict(machine)) + "\n");
}

}  // namespace simpc
