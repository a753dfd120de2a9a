// Free-form console lines: texts as they are, integers in their shortest
// form, one blank between a text and an integer and between integers.
#include <charconv>

#include "console.h"
#include "freeform.h"

std::string buildFreeFormLine(std::initializer_list<FreeFormItem> items) {
  // The leading blank is the line control of a plain new line.
  std::string line = " ";
  bool separatorPending = false;
  bool lastWasInteger = false;
  for (const FreeFormItem& item : items) {
    if (item.kind == FreeFormItem::Text) {
      line.append(item.text);  // trailing blanks included
      separatorPending = true;
      lastWasInteger = false;
      continue;
    }
    if (separatorPending) {
      line.push_back(' ');
      separatorPending = false;
    }
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, item.value).ptr;
    line.append(digits, end);
    line.push_back(' ');
    lastWasInteger = true;
  }
  // The blank after the last integer separates nothing.
  if (lastWasInteger) line.pop_back();
  return line;
}

void writeFreeFormLine(std::initializer_list<FreeFormItem> items) {
  writeConsoleLine(buildFreeFormLine(items), LineEnd::ByCall);
}
