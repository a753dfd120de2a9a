/*
 * Holds the table of exportable columns and turns the user's --columns and decimals text into
 * Column entries. allColumns lists the columns in ColumnId order, so infoOf finds one by the
 * enum's value while byName searches by the --columns name. parseColumns rebuilds the chosen list
 * with default decimals, and applyDecimals then changes decimals only on that list, so it must run
 * after it.
 */
#include "columns.h"

#include <charconv>

namespace scanexport {

const std::vector<ColumnInfo>& allColumns() {
  // Entries must keep ColumnId order, because infoOf indexes this vector with the enum's value.
  static const std::vector<ColumnInfo> kColumns = {
      {ColumnId::Scan, "scan", "scan", ColumnKind::Integer},
      {ColumnId::Index, "index", "index", ColumnKind::Integer},
      {ColumnId::Range, "range", "range_m", ColumnKind::Real},
      {ColumnId::Angle, "angle", "angle_deg", ColumnKind::Real},
      {ColumnId::Byte, "byte", "byte", ColumnKind::Integer},
      {ColumnId::Nsec, "nsec", "nsec_s", ColumnKind::Integer},
      {ColumnId::Traw, "traw", "traw_s", ColumnKind::Real},
      {ColumnId::Time, "time", "time_s", ColumnKind::Real},
      {ColumnId::Elapsed, "elapsed", "elapsed_s", ColumnKind::Real},
      {ColumnId::Daysec, "daysec", "daysec_s", ColumnKind::Real},
      {ColumnId::Clock, "clock", "clock", ColumnKind::Clock},
      {ColumnId::Thr, "thr", "thr_h", ColumnKind::Real},
      {ColumnId::File, "file", "file", ColumnKind::Text},
  };
  return kColumns;
}

const ColumnInfo& infoOf(ColumnId id) { return allColumns()[static_cast<std::size_t>(id)]; }

namespace {

// Clock columns default to microseconds; every other column gets kShortest, which only reals make
// use of.
int defaultDecimals(ColumnId id) {
  return infoOf(id).kind == ColumnKind::Clock ? kClockDecimals : kShortest;
}

const ColumnInfo* byName(std::string_view name) {
  for (const ColumnInfo& c : allColumns())
    if (name == c.name) return &c;
  return nullptr;
}

// Calls f for each comma-separated item; stops at the first false.
template <typename F>
bool eachItem(std::string_view list, F f) {
  // An empty list still gives one empty item, and "a,,b" gives an empty middle one; once no comma
  // is left, substr takes the rest. "scan,time" calls f("scan"), then f("time").
  for (;;) {
    std::size_t comma = list.find(',');
    if (!f(list.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

bool parseCount(std::string_view text, int& n) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be read, so "3x" and "" fail; a leading minus is taken, which leaves the
  // range check to setDecimals.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool setDecimals(Column& c, int n, std::string& error) {
  ColumnKind kind = infoOf(c.id).kind;
  int most = kind == ColumnKind::Clock ? kMaxClockDecimals : kMaxDecimals;
  if (kind != ColumnKind::Real && kind != ColumnKind::Clock) {
    error = std::string("column '") + infoOf(c.id).name + "' has no decimals";
    return false;
  }
  if (n < 0 || n > most) {
    error = std::string("decimals of '") + infoOf(c.id).name + "' must be 0 to " + std::to_string(most);
    return false;
  }
  c.decimals = n;
  return true;
}

}  // namespace

std::vector<Column> defaultColumns() {
  std::vector<Column> out;
  for (ColumnId id : {ColumnId::Scan, ColumnId::Index, ColumnId::Range, ColumnId::Byte, ColumnId::Angle,
                      ColumnId::Nsec, ColumnId::Time, ColumnId::Thr})
    out.push_back({id, defaultDecimals(id)});
  return out;
}

bool parseColumns(std::string_view list, std::vector<Column>& out, std::string& error) {
  // Cleared first, so after a failure out holds the columns read before the bad name.
  out.clear();
  return eachItem(list, [&](std::string_view name) {
    const ColumnInfo* c = byName(name);
    if (!c) {
      error = name.empty() ? "an empty column name" : "unknown column '" + std::string(name) + "'";
      return false;
    }
    out.push_back({c->id, defaultDecimals(c->id)});
    return true;
  });
}

bool applyDecimals(std::string_view wanted, std::vector<Column>& columns, std::string& error) {
  int n;
  if (parseCount(wanted, n)) {
    bool any = false;
    for (Column& c : columns) {
      ColumnKind kind = infoOf(c.id).kind;
      // A bare count sets every real column, and the clock only when the count fits 0 to 9: "12"
      // sets the reals and skips the clock rather than failing, and integer and text columns are
      // skipped.
      if (kind != ColumnKind::Real && !(kind == ColumnKind::Clock && n <= kMaxClockDecimals)) continue;
      if (!setDecimals(c, n, error)) return false;
      any = true;
    }
    if (!any) error = "no column of the export has decimals";
    return any;
  }
  return eachItem(wanted, [&](std::string_view item) {
    std::size_t eq = item.find('=');
    std::string_view name = item.substr(0, eq);
    // Each item needs '=' and a count after it; a column chosen twice gets every copy set, and
    // "scan=2" fails in setDecimals.
    if (eq == std::string_view::npos || !parseCount(item.substr(eq + 1), n)) {
      error = "'" + std::string(item) + "' is not NAME=N";
      return false;
    }
    bool found = false;
    for (Column& c : columns) {
      if (name != infoOf(c.id).name) continue;
      if (!setDecimals(c, n, error)) return false;
      found = true;
    }
    if (!found) error = "decimals for '" + std::string(name) + "', which is not among the columns";
    return found;
  });
}

bool needsStart(ColumnId id) {
  return id == ColumnId::Daysec || id == ColumnId::Clock || id == ColumnId::Thr;
}

}  // namespace scanexport
