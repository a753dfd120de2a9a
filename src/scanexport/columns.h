// The columns an export can have: their names, the header text with the
// unit, and how each value is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scanexport {

enum class ColumnId : uint8_t {
  Scan,     // scan block number, from 1
  Index,    // measurement in its block, from 1
  Range,    // m
  Angle,    // degrees
  Byte,     // the record's one-byte field, signed
  Nsec,     // whole seconds counted by the time reconstruction
  Traw,     // the timer's time within its second, as recorded
  Time,     // the accepted time within its second
  Elapsed,  // seconds since the start time: nsec + time
  Daysec,   // time of day in seconds: the start time plus elapsed
  Clock,    // time of day as hh:mm:ss.ffffff
  Thr,      // time of day in hours, the listing's thr
  File,     // the recording's name
};

enum class ColumnKind : uint8_t { Integer, Real, Clock, Text };

struct ColumnInfo {
  ColumnId id;
  const char* name;    // as given to --columns
  const char* header;  // in the header line, with the unit
  ColumnKind kind;
};

// Every column, in the order --help lists them.
const std::vector<ColumnInfo>& allColumns();
const ColumnInfo& infoOf(ColumnId id);

// Decimals of a column: shortest text that reads back to the same double.
inline constexpr int kShortest = -1;
inline constexpr int kMaxDecimals = 17;
inline constexpr int kClockDecimals = 6;   // microseconds
inline constexpr int kMaxClockDecimals = 9;

struct Column {
  ColumnId id;
  int decimals;  // reals: kShortest or 0..17; the clock: 0..9
};

// The listing's columns, with the accepted time for the timer's.
std::vector<Column> defaultColumns();

// "scan,index,..." into columns; false with a message for an unknown or
// empty name.
bool parseColumns(std::string_view list, std::vector<Column>& out, std::string& error);
// "N" for every real column and the clock, or "NAME=N,...".  Applied to the
// columns chosen; false with a message for a name not among them, a column
// without decimals or a count out of range.
bool applyDecimals(std::string_view wanted, std::vector<Column>& columns, std::string& error);

// Whether a column needs the start time (time of day).
bool needsStart(ColumnId id);

}  // namespace scanexport
