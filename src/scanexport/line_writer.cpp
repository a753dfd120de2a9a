#include "line_writer.h"

#include <algorithm>

namespace scanexport {

namespace {

// RFC 4180: a field holding a separator, a quote or a line end is quoted,
// its quotes doubled.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string q = "\"";
  for (char c : text) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Slots of each column's memo, by the range of its count.  Scan numbers
// and whole seconds change once a block or a second: two slots serve them.
int memoBits(ColumnId id) {
  switch (id) {
    case ColumnId::Scan:
    case ColumnId::Nsec: return 1;
    case ColumnId::Index: return 9;    // blocks of up to 512 measurements
    case ColumnId::Byte: return 8;
    case ColumnId::Range:
    case ColumnId::Angle: return 16;   // 16-bit counts, every one its own slot
    case ColumnId::Traw:
    case ColumnId::Time: return 17;    // a second of 1e-5 s timer counts
    default: return 0;
  }
}

}  // namespace

bool makeLineWriter(LineWriter& w, const Options& o, std::string& error) {
  w = LineWriter{};
  w.separator = o.format == Format::Csv ? ',' : o.format == Format::Tsv ? '\t' : ' ';
  w.crlf = o.crlf;
  const std::string& name = o.recording;
  if (o.format == Format::Csv) {
    w.fileText = csvField(name);
  } else {
    const char* cannot = o.format == Format::Tsv ? "\t\r\n" : " \t\r\n";
    if (std::any_of(o.columns.begin(), o.columns.end(), [](const Column& c) { return c.id == ColumnId::File; }) &&
        name.find_first_of(cannot) != std::string::npos) {
      error = std::string("the recording's name holds a ") +
              (o.format == Format::Tsv ? "tab or line end" : "blank, tab or line end") +
              ", which this format cannot carry in the file column; use --format csv";
      return false;
    }
    w.fileText = name;
  }
  std::size_t longest = 2;  // the line end
  w.memoTables.resize(allColumns().size());
  for (const Column& c : o.columns) {
    Field f{c, {}};
    // Repeats of a column share its decimals, so they share its texts.
    if (int bits = memoBits(c.id)) {
      TextMemoTable& t = w.memoTables[static_cast<std::size_t>(c.id)];
      if (!t.slots) t = makeTextMemoTable(bits);
      f.memo = t.memo();
    }
    longest += 1 + (c.id == ColumnId::File ? w.fileText.size() : kNumberRoom);
    w.fields.push_back(std::move(f));
  }
  // A memo copies a whole slot, which may reach past a short text.
  w.longestLine = longest + sizeof(TextMemo::Slot::text);
  return true;
}

std::string headerLine(const LineWriter& w) {
  std::string line;
  for (const Field& f : w.fields) {
    if (!line.empty()) line += w.separator;
    line += infoOf(f.column.id).header;
  }
  return line + (w.crlf ? "\r\n" : "\n");
}

}  // namespace scanexport
