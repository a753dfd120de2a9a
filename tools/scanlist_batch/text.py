"""How names and reasons are shown: one entry stays one line, whatever bytes
it holds."""


def shown(text):
    """Control characters and bytes that are not text written as escapes."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif 0xDC80 <= code <= 0xDCFF:  # an undecodable byte
            out.append(f"\\x{code - 0xDC00:02x}")
        elif code < 0x20 or 0x7F <= code <= 0x9F:  # C0 and C1 controls, DEL
            out.append(f"\\x{code:02x}")
        else:
            out.append(ch)
    return "".join(out)


def clipped(text, width):
    return text if len(text) <= width else text[:width - 3] + "..."


def is_true(value):
    """A dialogue logical: the first letter after any leading periods."""
    return value.lstrip(".")[:1] in ("t", "T")


def result_text(row):
    """A run's result as the summary and the progress lines show it: "ok"
    only for a clean run."""
    if not row.ok:
        return row.result
    text = "ok"
    if row.forced:
        text += ", forced"
    n = sum(1 for w in row.warnings if w.get("kind") != "forced")
    if n:
        text += f", {n} warning{'s' if n > 1 else ''}"
    return text + (" (earlier run)" if row.earlier else "")
