// The end-of-run report: exit code, virtual time, requests, boxes, and what the devices now hold.
#pragma once

#include <cstdio>
#include <string>

#include "sim/machine.h"

namespace simpc {

void PrintReport(std::FILE* out, sim::Machine& machine, const sim::Machine::RunResult& result);
const char* AnswerName(int answer);
// A debug line on one line of output: line breaks become blanks, leading ones dropped.
std::string OneLine(const std::wstring& text);

}  // namespace simpc
