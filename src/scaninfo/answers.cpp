/*
 * Turns an inspected recording into scanlist's answers: dialogueLines gives the name and values
 * lines, tableLine one line of the batch tool's table. Both first get the values from answerValues
 * through values, then refuse names their format cannot carry. A refusal returns an empty string
 * and sets why, so callers must test for empty before using the result.
 */
#include "answers.h"

#include "report.h"

namespace scaninfo {

namespace {

std::string values(const Inspection& info, const StartTime& start, std::string& why) {
  std::string v = answerValues(info, start.hrText, start.minText);
  // The file name is escaped because it goes into a message.
  if (v.empty()) why = "no answer converts this file (see scaninfo " + escapedName(info.path) + ")";
  return v;
}

}  // namespace

std::string dialogueLines(const Inspection& info, const StartTime& start, std::string& why) {
  std::string v = values(info, start, why);
  if (v.empty()) return "";
  // This name is empty only for a compressed file whose format gives no decompressed name.
  const std::string& name = dialogueName(info);
  if (name.empty()) {
    why = "compressed with " + info.compression + " under a name without its suffix: decompress " +
          "it first and give the decompressed file";
    return "";
  }
  std::string trouble = nameTrouble(name);
  if (!trouble.empty()) {
    why = trouble;
    return "";
  }
  return name + "\n" + v + "\n";
}

std::string tableLine(const Inspection& info, const StartTime& start, std::string& why) {
  std::string v = values(info, start, why);
  if (v.empty()) return "";
  // The batch tool decompresses a recording by its name's suffix.
  if (!info.compression.empty() && info.decompressedName.empty()) {
    why = "compressed with " + info.compression + " under a name without its suffix, which the " +
          "batch tool does not decompress: give it the suffix of its format";
    return "";
  }
  std::string name = info.path;
  if (name.find_first_of("\t\r\n") != std::string::npos) {
    why = "the name holds a TAB or a line end, which no table line can hold";
    return "";
  }
  if (name.front() == ' ' || name.back() == ' ') {
    why = "the name begins or ends with a blank, which the table drops";
    return "";
  }
  // A line starting with # is a comment.
  if (name.front() == '#') name = "./" + name;
  if (name.find(' ') == std::string::npos) return name + " " + v + "\n";
  std::string line = name;
  // Only the separators become TABs; the name's own blanks stay. With five blanks in v, "a b" and
  // "HR MIN 1 400 t t" give "a b", then six TABs between the seven fields.
  for (char c : " " + v) line += c == ' ' ? '\t' : c;
  return line + "\n";
}

}  // namespace scaninfo
