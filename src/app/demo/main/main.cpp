// tq-demo: the stand-ins' demo. Headless by default (virtual clock); pass
// --window to see it, --scenario <file> to script it and --capture-dir <dir>
// for its captures; --help prints the usage, other arguments are refused.
#include "app/demo/demo.h"

int main(int argc, char** argv) { return tq::demo::runDemo(argc, argv); }
