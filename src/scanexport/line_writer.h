// One exported line: the chosen columns of one timed measurement, written
// in place with a separator between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "columns.h"
#include "convert.h"
#include "number_text.h"
#include "options.h"
#include "text_memo.h"

namespace scanexport {

struct Field {
  Column column;
  // Texts by value or raw count, for the columns that are a function of
  // one within a run: all but the times that grow with every measurement.
  TextMemo memo;
};

struct LineWriter {
  std::vector<Field> fields;
  // By column kind: the one table behind every field of that kind, so a
  // list naming a column thousands of times takes no more memory.
  std::vector<TextMemoTable> memoTables;
  char separator = ',';
  bool crlf = false;
  std::string fileText;  // the recording's name as the format writes it
  std::size_t longestLine = 0;
};

// The writer for the options' columns and format; false with a message when
// the recording's name cannot be written in the chosen format.
bool makeLineWriter(LineWriter& w, const Options& o, std::string& error);
// The header line, with its line end.
std::string headerLine(const LineWriter& w);

struct LineValues {
  int64_t scan;
  int32_t index;
  const Measurement& m;
  const TimedMeasurement& t;
  double elapsed;  // seconds since the start time
  double daysec;   // seconds of the day
};

// Writes the line at p (room for w.longestLine bytes) and returns its end.
inline char* writeLine(LineWriter& w, const ScanLayout& l, const LineValues& v, char* p) {
  bool first = true;
  for (Field& f : w.fields) {
    if (!first) *p++ = w.separator;
    first = false;
    int d = f.column.decimals;
    switch (f.column.id) {
      case ColumnId::Scan:
        p = memoText(f.memo, static_cast<uint32_t>(v.scan), p, [&](char* q) { return integerText(q, v.scan); });
        break;
      case ColumnId::Index:
        p = memoText(f.memo, static_cast<uint32_t>(v.index), p, [&](char* q) { return integerText(q, v.index); });
        break;
      case ColumnId::Range:
        p = memoText(f.memo, static_cast<uint32_t>(v.m.irange), p,
                     [&](char* q) { return realText(q, rangeOf(l, v.m), d); });
        break;
      case ColumnId::Angle:
        p = memoText(f.memo, static_cast<uint32_t>(v.m.iangle), p,
                     [&](char* q) { return realText(q, angleOf(l, v.m), d); });
        break;
      case ColumnId::Byte:
        p = memoText(f.memo, static_cast<uint8_t>(v.m.ibyte), p, [&](char* q) { return integerText(q, v.m.ibyte); });
        break;
      case ColumnId::Nsec:
        p = memoText(f.memo, static_cast<uint32_t>(v.t.nsec), p, [&](char* q) { return integerText(q, v.t.nsec); });
        break;
      case ColumnId::Traw:
        p = memoText(f.memo, static_cast<uint32_t>(v.m.itimer), p,
                     [&](char* q) { return realText(q, v.m.traw, d); });
        break;
      case ColumnId::Time:
        // Every accepted time but a prediction is the timer's own.
        if (v.t.decision == TimeDecision::Replaced)
          p = realText(p, v.t.tacc, d);
        else
          p = memoText(f.memo, static_cast<uint32_t>(v.m.itimer), p,
                       [&](char* q) { return realText(q, v.t.tacc, d); });
        break;
      case ColumnId::Elapsed: p = realText(p, v.elapsed, d); break;
      case ColumnId::Daysec: p = realText(p, v.daysec, d); break;
      case ColumnId::Clock: p = clockText(p, v.daysec, d); break;
      case ColumnId::Thr: p = realText(p, v.t.thr, d); break;
      case ColumnId::File:
        p = std::copy(w.fileText.begin(), w.fileText.end(), p);
        break;
    }
  }
  if (w.crlf) *p++ = '\r';
  *p++ = '\n';
  return p;
}

}  // namespace scanexport
