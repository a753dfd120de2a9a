// Record input and output, as the conversion uses it: byte access to the
// scanner file, the listing file, fixed-width fields and layouts, free-form
// console lines, and the ends of a run.  Nothing here knows what the bytes
// or values mean.  Each topic has its own header; this one gathers them.
#pragma once

#include "console.h"
#include "field.h"
#include "files.h"
#include "freeform.h"
#include "layout.h"
#include "line_renderer.h"
#include "run_end.h"
#include "write_layout.h"
