// scanlist: converts a scanner recording into the listing "scanlist.out".
// Everything it needs comes from the console dialogue.
#include "convert.h"

int main() {
  startRun();
  runScanlist();
}
