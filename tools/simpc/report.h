// The end-of-run report: exit code, virtual time, requests, boxes, what the devices now hold, and the
// simulator's verdict on the devices the run was meant to update.
#pragma once

#include <cstdio>
#include <string>

#include "sim/machine/machine.h"
#include "sim/report/run_judgement.h"

namespace simpc {

// Ends with one line "verdict: as meant", or "verdict: not as meant: " and each target that is not, with why.
void PrintReport(std::FILE* out, sim::Machine& machine, const sim::Machine::RunResult& result,
                 const sim::RunJudgement& judgement);
const char* AnswerName(int answer);
// The dialog control that holds a program's status line, for the run report (0: none).
int StatusControlOf(const std::wstring& program);
// A debug line on one line of output: line breaks become blanks, leading ones dropped.
std::string OneLine(const std::wstring& text);

}  // namespace simpc
