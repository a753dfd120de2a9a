// The answers for scanlist made ready to use: the two lines of its dialogue,
// and a line of the batch tool's table.
#pragma once

#include <string>

#include "inspect.h"
#include "start_time.h"

namespace scaninfo {

// The name line and the values line, each ending in a line end; empty, with
// why, when no answer converts the file or the dialogue cannot take its name.
std::string dialogueLines(const Inspection& info, const StartTime& start, std::string& why);

// "file hour minutes firstscan lastscan listing header" and a line end:
// separated by blanks, or by exactly six TABs when the name holds a blank;
// empty, with why, when no line can hold the file.
std::string tableLine(const Inspection& info, const StartTime& start, std::string& why);

}  // namespace scaninfo
