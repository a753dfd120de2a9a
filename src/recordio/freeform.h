// Free-form lines: values written with blanks between them, and values read
// from console lines in the same form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct FreeFormItem {
  enum Kind { Text, Int16, Int32 } kind;
  std::string_view text;
  int32_t value;
  FreeFormItem(std::string_view t) : kind(Text), text(t), value(0) {}
  FreeFormItem(const char* t) : kind(Text), text(t), value(0) {}
  static FreeFormItem i16(int16_t v) { return FreeFormItem(Int16, v); }
  static FreeFormItem i32(int32_t v) { return FreeFormItem(Int32, v); }

 private:
  FreeFormItem(Kind k, int32_t v) : kind(k), text(), value(v) {}
};

// Builds the free-form line (leading blank, separators) without writing it.
std::string buildFreeFormLine(std::initializer_list<FreeFormItem> items);
void writeFreeFormLine(std::initializer_list<FreeFormItem> items);

enum class ValueKind { Integer, Real, Logical };
struct ValueRef {
  ValueKind kind;
  void* target;  // int32_t* for Integer and Logical (1 or 0), double* for Real
};

// Console input.  Each read begins on a new input line; every failure ends
// the run.
void readFreeFormValues(std::initializer_list<ValueRef> vars);
void readWholeLine(char* text, std::size_t n);
